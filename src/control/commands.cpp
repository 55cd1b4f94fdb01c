/*
 * Turns a line typed at the prompt into a command id with an optional value, and holds the help
 * text for those commands. parseCommand hands the line to CommandWords, which dresses it up as a
 * program's argument list, so that the option parser can match it against interactiveCommands. The
 * outcome, error code included, travels back in a ParsedCommand; nothing is carried out here, that
 * is left to the caller. The words and the parser are locals of one call, so no state passes from
 * one line to the next.
 */
#include "control/commands.h"

#include "platform/cmdsplit.h"

// Maps spellings to ids; several rows may share an id, so -q, -quit and -exit all give Quit. The
// names carry a dash because CommandWords puts one before the typed line. ArgCombined rows take
// their value in the same word, as in "watch=no"; ArgNone rows take none, so the file name in
// "load a.tex" stays a separate word. The parser gets this table without a length, so kEndOfTable
// has to stay last and new rows go above it.
const OptionRow interactiveCommands[] = {
    commandRow(CommandId::Help, "-?", ArgNone),
    commandRow(CommandId::Help, "-h", ArgNone),
    commandRow(CommandId::Help, "-help", ArgNone),
    commandRow(CommandId::Usage, "-u", ArgNone),
    commandRow(CommandId::Usage, "-usage", ArgNone),
    commandRow(CommandId::Bibtex, "-b", ArgNone),
    commandRow(CommandId::Bibtex, "-bibtex", ArgNone),
    commandRow(CommandId::Makeindex, "-mi", ArgNone),
    commandRow(CommandId::Makeindex, "-makeindex", ArgNone),
    commandRow(CommandId::Dvips, "-d", ArgNone),
    commandRow(CommandId::Dvips, "-dvips", ArgNone),
    commandRow(CommandId::DvipsPdf, "-dvipspdf", ArgNone),
    commandRow(CommandId::Dvipng, "-dvipng", ArgNone),
    commandRow(CommandId::Run, "-r", ArgNone),
    commandRow(CommandId::Run, "-run", ArgNone),
    commandRow(CommandId::Ps2pdf, "-p", ArgNone),
    commandRow(CommandId::Ps2pdf, "-ps2pdf", ArgNone),
    commandRow(CommandId::Compile, "-c", ArgNone),
    commandRow(CommandId::Compile, "-compile", ArgNone),
    commandRow(CommandId::FullCompile, "-f", ArgNone),
    commandRow(CommandId::FullCompile, "-fullcompile", ArgNone),
    commandRow(CommandId::Watch, "-watch", ArgCombined),
    commandRow(CommandId::AuxDirectory, "-aux-directory", ArgCombined),
    commandRow(CommandId::Filter, "-filter", ArgCombined),
    commandRow(CommandId::Ini, "-ini", ArgCombined),
    commandRow(CommandId::Preamble, "-preamble", ArgCombined),
    commandRow(CommandId::Autodep, "-autodep", ArgCombined),
    commandRow(CommandId::AfterJob, "-afterjob", ArgCombined),
    commandRow(CommandId::Custom, "-custom", ArgCombined),
    commandRow(CommandId::CustomArgs, "-custom_args", ArgCombined),
    commandRow(CommandId::Gsview, "-gsview", ArgCombined),
    commandRow(CommandId::Synctex, "-synctex", ArgCombined),
    commandRow(CommandId::Pwd, "-pwd", ArgNone),
    commandRow(CommandId::Quit, "-q", ArgNone),
    commandRow(CommandId::Quit, "-quit", ArgNone),
    commandRow(CommandId::Quit, "-exit", ArgNone),
    commandRow(CommandId::Cleanup, "-cleanup", ArgNone),
    commandRow(CommandId::Cleanup, "-cu", ArgNone),
    commandRow(CommandId::Edit, "-e", ArgNone),
    commandRow(CommandId::Edit, "-edit", ArgNone),
    commandRow(CommandId::View, "-v", ArgNone),
    commandRow(CommandId::View, "-view", ArgNone),
    commandRow(CommandId::ViewDvi, "-vi", ArgNone),
    commandRow(CommandId::ViewDvi, "-viewdvi", ArgNone),
    commandRow(CommandId::ViewPs, "-vs", ArgNone),
    commandRow(CommandId::ViewPs, "-viewps", ArgNone),
    commandRow(CommandId::ViewPdf, "-vf", ArgNone),
    commandRow(CommandId::ViewPdf, "-viewpdf", ArgNone),
    commandRow(CommandId::Explorer, "-x", ArgNone),
    commandRow(CommandId::Explorer, "-explorer", ArgNone),
    commandRow(CommandId::Load, "-l", ArgNone),
    commandRow(CommandId::Load, "-load", ArgNone),
    commandRow(CommandId::Spawn, "-s", ArgNone),
    commandRow(CommandId::Spawn, "-spawn", ArgNone),
    commandRow(CommandId::Settle, "-settle", ArgCombined),
    commandRow(CommandId::Standby, "-standby", ArgCombined),
    commandRow(CommandId::Poll, "-poll", ArgCombined),
    commandRow(CommandId::Allow, "-allow", ArgNone),
    kEndOfTable,
};

// Adjacent literals join into one string, so a line that lacks its \n would run into the next. The
// text is not generated from interactiveCommands: a command added or renamed there has to be
// changed here by hand.
const char* const kPromptHelpText =
    "The following commands are available:\n"
    "Latex related commands:\n"
    "  b[ibtex]           build the bibliography file using bibtex\n"
    "  c[compile]         compile the .tex file using the precompiled preamble\n"
    "  d[vips]            DVI -> PS conversion\n"
    "  dvipspdf           DVI -> PS -> PDF conversion\n"
    "  dvipng             DVI -> PNG conversion\n"
    "  f[ullcompile]      compile the preamble and the .tex file\n"
    "  mi|makeindex       build the index file using makeindex\n"
    "  p[s2pdf]           PS -> PDF conversion\n"
    "  v[iew]             view the output file (DVI or PDF depending on ini value)\n"
    "  vi|viewdvi         view the DVI file\n"
    "  vs|viewps          view the PS file\n"
    "  vf|viewpdf         view the PDF file\n"
    "File managment commands:\n"
    "  cu|cleanup         cleanup the files in the auxiliaray directory\n"
    "  e[dit]             edit the .tex file\n"
    "  l[oad] [file.tex]  change the active tex document\n"
    "  pwd                print working document/directory\n"
    "  s[pawn] [file.tex] spawn a new proofkiln process\n"
    "  x|explore          explore the folder containing the .tex file\n"
    "Others:\n"
    "  h[elp]             show this message\n"
    "  q[uit]             quit the program\n"
    "  r[un] COMMANDLINE  execute a shell command\n"
    "  u[sage]            show the help on command line parameters usage\n"
    "\n"
    "Options can be configured using the following commands:\n"
    "  afterjob={rest|dvips|dvipng|dvipspdf|custom}\n"
    "          job to be executed after latex compilation\n"
    "  autodep={yes|no}   automatic dependency detection\n"
    "  aux-directory=DIR\n"
    "          Use DIR as the directory to write auxiliary files to.\n"
    "  custom=\"COMMAND LINE\"\n"
    "          custom command to execute when afterjob is set to custom\n"
    "  custom_args=arguments\n"
    "          custom arguments to be passed to the TeX engine\n"
    "  filter={highlight|raw|err|warn|err+warn}\n"
    "          error messages filter mode (highlight by default)\n"
    "  gsview={yes|no}\n"
    "          view PS/PDF with GSView and send auto-refresh notifications\n"
    "  ini=inifile        initial format file (default to latex)\n"
    "  preamble={yes|no}  preamble precompilation (requires a file reload)\n"
    "  watch={yes|no}     activation of the file modification watching\n"
    "  synctex={yes|no}   SyncTeX data for forward and inverse search in PDF viewers\n"
    "  settle={yes|no}    rerun latex, bibtex, biber, makeindex until output settles\n"
    "  standby={yes|no}   start the next compilation's engine ahead of time\n"
    "  poll={auto|yes|no} also poll watched files (auto: where no notifications come)\n"
    "  allow              let the document's preference file run and choose programs\n"
    "\n";

// "dummy" fills the slot where a program name would stand, and the dash makes the first typed word
// an option: "load a.tex" becomes dummy, -load, a.tex. Later words get no dash. storage is copied
// from words, so words must be declared before it in the class.
CommandWords::CommandWords(const std::string& line)
    : words(platform::splitCommandLine("dummy -" + line)), storage(words) {
  // The parser wants writable char pointers; these point into storage, so a write through them
  // leaves words as it was split. The loop must go by reference, since pointers into a copy would
  // dangle, and storage must not change size afterwards.
  for (std::string& w : storage) argv.push_back(w.data());
  // Closes the array with a null pointer as main's argv is closed, so argv holds one entry more
  // than there are words: four for "load a.tex".
  argv.push_back(nullptr);
}

// Reads just the first option of the line. Words after it, such as the file for load or the
// command line for run, are not reported in the result.
ParsedCommand parseCommand(const std::string& line) {
  // Has to be a named local that outlives the parsing, because the parser is given pointers into
  // it.
  CommandWords command(line);
  OptionParser parser;
  parser.init(command.argc(), command.argv.data(), interactiveCommands);
  ParsedCommand parsed;
  if (!parser.next()) {
    // The parser found no option at all; the line is reported like an unknown command, with id and
    // value left at their defaults.
    parsed.error = OptUnrecognized;
    return parsed;
  }
  // An option that was found can still be in error, so the code is passed on beside the id, and
  // the id means something only once the error has been checked.
  parsed.error = parser.lastError();
  parsed.id = parser.optionId();
  // A null pointer means that no value was given; hasValue keeps that case apart from a value that
  // is an empty string.
  if (parser.optionArg()) {
    parsed.hasValue = true;
    parsed.value = parser.optionArg();
  }
  return parsed;
}
