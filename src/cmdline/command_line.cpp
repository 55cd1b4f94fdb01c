/*
 * Defines the options accepted at start-up, acts on those the parser finds and prints the help
 * text. A caller gives the table to an OptionParser, steps it with next() and passes the parser to
 * handleCommandLineOption after each step. That function either prints a report for a malformed
 * option or hands the command id and its value to the caller's callback, so no setting is changed
 * here directly. The usage text is kept apart from the table, and an option added to one has to be
 * added to the other by hand.
 */
#include "cmdline/command_line.h"

#include <cstdio>
#include <iostream>

// Rows are matched by their whole text, dashes included, so each spelling needs a row of its own,
// with the same id. ArgCombined takes its value after "=", ArgSeparate takes the next word and
// ArgNone takes none: "--watch=no" gives Watch with "no", "--force compile" gives Force with
// "compile". A "/help" is looked up as "-help", so the rows with one dash serve that form too. The
// end row must stay last, because a walk over the table stops at the first negative id. A new id
// also needs a case in handleCommandLineOption.
const OptionRow commandLineOptions[] = {
    commandRow(CommandId::Usage, "-?", ArgNone),
    commandRow(CommandId::Usage, "--help", ArgNone),
    commandRow(CommandId::Usage, "-help", ArgNone),
    commandRow(CommandId::Ini, "-ini", ArgCombined),
    commandRow(CommandId::Ini, "--ini", ArgCombined),
    commandRow(CommandId::Preamble, "-preamble", ArgCombined),
    commandRow(CommandId::Preamble, "--preamble", ArgCombined),
    commandRow(CommandId::AfterJob, "-afterjob", ArgCombined),
    commandRow(CommandId::AfterJob, "--afterjob", ArgCombined),
    commandRow(CommandId::Custom, "-custom", ArgCombined),
    commandRow(CommandId::Custom, "--custom", ArgCombined),
    commandRow(CommandId::CustomArgs, "-custom_args", ArgCombined),
    commandRow(CommandId::CustomArgs, "--custom_args", ArgCombined),
    commandRow(CommandId::Watch, "-watch", ArgCombined),
    commandRow(CommandId::Watch, "--watch", ArgCombined),
    commandRow(CommandId::AuxDirectory, "-aux-directory", ArgCombined),
    commandRow(CommandId::AuxDirectory, "--aux-directory", ArgCombined),
    commandRow(CommandId::Autodep, "-autodep", ArgCombined),
    commandRow(CommandId::Autodep, "--autodep", ArgCombined),
    commandRow(CommandId::Force, "-force", ArgSeparate),
    commandRow(CommandId::Force, "--force", ArgSeparate),
    commandRow(CommandId::Filter, "-filter", ArgCombined),
    commandRow(CommandId::Filter, "--filter", ArgCombined),
    commandRow(CommandId::Gsview, "--gsview", ArgNone),
    commandRow(CommandId::Gsview, "-gsview", ArgNone),
    commandRow(CommandId::Synctex, "-synctex", ArgCombined),
    commandRow(CommandId::Synctex, "--synctex", ArgCombined),
    commandRow(CommandId::Settle, "-settle", ArgCombined),
    commandRow(CommandId::Settle, "--settle", ArgCombined),
    commandRow(CommandId::Standby, "-standby", ArgCombined),
    commandRow(CommandId::Standby, "--standby", ArgCombined),
    commandRow(CommandId::Poll, "-poll", ArgCombined),
    commandRow(CommandId::Poll, "--poll", ArgCombined),
    commandRow(CommandId::Allow, "-allow", ArgNone),
    commandRow(CommandId::Allow, "--allow", ArgNone),
    kEndOfTable,
};

namespace {

// Gives only the first half of a report; the caller adds the colon, the option and the hint. The
// default keeps the result from ever being null, so it can go straight to printf.
const char* errorMessage(int code) {
  switch (code) {
    case OptUnrecognized: return "Unrecognized option";
    case ArgNotAccepted: return "Option does not accept argument";
    case ArgWrongForm: return "Invalid argument format";
    case ArgMissing: return "Required argument is missing";
    default: return "Unknown error";
  }
}

}  // namespace

// "/usr/bin/proofkiln" gives "proofkiln", and "C:\tools\proofkiln.exe" gives "proofkiln.exe", with
// its extension kept.
std::string programNameOf(const std::string& argv0) {
  // Only for display, so the same rule holds on every platform.
  const std::size_t cut = argv0.find_last_of("\\/:");
  // If the separator is the last character, cut + 1 equals the length, which substr accepts, and
  // the result is empty.
  return cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

// Call it once after each next() that returned true. The result is true exactly when the callback
// was run, and false both for a reported error and for an id not handled here.
bool handleCommandLineOption(OptionParser& parser, const OptionHandler& apply) {
  // Errors are dealt with before the id and value are read, since an unrecognised option has the
  // id -1 and no value to pass on.
  if (parser.lastError() != 0) {
    const char* text = parser.optionText();
    // The text may be null, and printf's "%s" must not be given a null pointer, so an empty string
    // takes its place.
    std::printf("%s: '%s' (use --help to get command line help)\n",
                errorMessage(parser.lastError()), text ? text : "");
    // Output to a pipe is buffered in blocks; flushing makes the report appear at once and keeps
    // its place before anything written later by another route.
    std::fflush(stdout);
    return false;
  }
  // An option without a value has a null argument, from which a std::string must not be built. The
  // callback therefore cannot tell a missing value from an empty one.
  const std::string value = parser.optionArg() ? parser.optionArg() : "";
  // The enum has a fixed underlying type, so a number that names no enumerator is still a valid
  // value and simply ends in the default branch.
  const auto id = static_cast<CommandId>(parser.optionId());
  switch (id) {
    // The ids are listed one by one because CommandId also holds prompt commands such as Quit and
    // Compile, which must not reach the callback from here.
    case CommandId::Usage:
    case CommandId::Ini:
    case CommandId::Watch:
    case CommandId::AuxDirectory:
    case CommandId::Force:
    case CommandId::Preamble:
    case CommandId::AfterJob:
    case CommandId::Custom:
    case CommandId::CustomArgs:
    case CommandId::Autodep:
    case CommandId::Filter:
    case CommandId::Synctex:
    case CommandId::Settle:
    case CommandId::Standby:
    case CommandId::Poll:
      apply(id, value);
      return true;
    case CommandId::Gsview:
    case CommandId::Allow:
      // A switch without a value: it turns the viewer on.
      apply(id, "");
      return true;
    // Nothing is printed in this case, unlike for a parse error, so an option that has a table row
    // but no case above would be ignored without a word.
    default:
      return false;
  }
}

// The program name is printed as given, so a caller that wants no folder in it has to pass it
// through programNameOf first. The command-line tests compare this output character by character
// with a copy of their own, so a changed word or blank line must be changed there as well.
void printUsage(const std::string& prog) {
  std::ostream& out = std::cout;
  out << "USAGE: " << prog << " [options] mainfile.tex [dependencies]" << std::endl;
  static const char* const lines[] = {
      "List of options:",
      " --help",
      "   Show this help message.",
      "",
      " --aux-directory=DIR",
      "   Use DIR as the directory to write auxiliary files to.",
      "",
      " --watch={yes|no}",
      "   If set to 'no' then it compiles the document and exits immediately without watching for file changes.",
      "",
      " --force {compile|fullcompile}",
      "   . 'compile' forces the compilation of the .tex file at the start even when no modification is detected.",
      "",
      "   . 'fullcompile' forces the compilation of the preamble and the .tex file at the start even when no modification is detected.",
      "",
      " --gsview ",
      "   Use Ghostview as a .pdf and .ps viewer (with autorefresh)",
      "",
      " --ini=inifile",
      "   Set 'inifile' as the initialization format file that will be used to compile the preamble.",
      "",
      " --autodep={yes|no}",
      "   Activate the automatic detection of dependencies.",
      "",
      " --afterjob={dvips|dvipng|dvipspdf|custom|rest}",
      "   Specifies what should be done after a successful compilation of the .tex file.",
      "     . 'dvips' run dvips on the output dvi file,",
      "     . 'dvipng' run dvipng on the output dvi file,",
      "     . 'dvips2pdf' run dvips followed by ps2pdf,",
      "     . 'custom' run a custom command line specified with the '-custom' option,",
      "     . 'rest' (default) do nothing.",
      " --custom=\"COMMAND LINE\"",
      "   Specifies a command line to execute when afterjob is set to the value 'custom'.",
      " --custom_args=arguments",
      "   Specifies custom arguments to be passed to the TeX engine.",
      " --filter={highlight|raw|err|warn|err+warn}",
      "   Set the latex output filter mode. Default: highlight",
      "",
      " --preamble={yes|no}",
      "   Activate/deactivate precompilation of the preamble.",
      "   The kiln looks for a preamble in that order: 1. a file called mainfile.pre, 2. a file called preamble.tex 3. a preamble delimited by \\begin{document} extracted from the main .tex file. If none are present then it falls back to 'no'.",
      "   Note: If the files preamble.tex and mainfile.pre exist but are not the preamble (i.e. not included with \\input{mainfile.pre} at the beginning of your .tex file) then you must deactivate this option.",
      " --synctex={yes|no}   With PDF output, write SyncTeX data for the viewer's forward and inverse search, in place of the default --src-specials (default: yes).",
      " --settle={yes|no}   Rerun LaTeX, bibtex, biber and makeindex until the output is settled (default: yes).",
      " --standby={yes|no}   Start the engine of the next compilation ahead of time, waiting with its format loaded (default: yes).",
      " --poll={auto|yes|no}   Also compare the watched files' size and time every 0.5 s: 'auto' (default) on file systems that may send no change notifications (FUSE, NFS, SMB, 9p, network drives), 'yes' everywhere, 'no' never.",
      " --allow   Allow the document's preference file to run and choose programs (run, spawn, custom, custom_args, any ini or aux-directory), until the file changes.",
      "",
      "The 'dependencies' parameters contains a list of files that your main tex file relies on. You can sepcify list of files using jokers, for example '*.tex *.sty'.",
      "",
      "EXAMPLES:",
  };
  // std::endl flushes after every line, so the text is fully out before start-up goes on.
  for (const char* line : lines) out << line << std::endl;
  // The examples contain the program name and so cannot stand in the constant list above.
  out << "  " << prog << " main.tex" << std::endl;
  out << "  " << prog << " -ini=pdflatex main.tex" << std::endl;
  // This blank line separates the usage text from whatever start-up prints next, such as "No input
  // file specified."
  out << std::endl;
}
