/*
 * Checks the command line end to end: argument words go in, and the printed lines, the values
 * handed on and the file arguments come out. The option tests share one helper, which builds a
 * writable argument vector, steps the parser until it has no more options and records what each
 * step did. Because the output of a whole run is captured as one text, error lines are checked for
 * their order as well as their wording. The tests of the usage text and the program name call
 * those functions directly.
 */
#include "cmdline/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

using testing_support::stripEscapes;

// Everything written to the process's standard output (the console stream
// and printf alike) while fn runs.
template <typename Fn>
std::string captured(Fn fn) {
  // Text buffered before this point would otherwise come out during the capture and be counted as
  // fn's output.
  std::cout.flush();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  // The stream is flushed before stdout because, while it is synchronised with stdio, its text
  // passes through the C buffer that the next call empties.
  std::cout.flush();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Runs the whole command line through the parser and the handler, the way
// start-up does; returns what was printed and the file arguments.
struct Applied {
  CommandId id;
  std::string value;
  // Compares id and value, which lets EXPECT_EQ compare whole vectors of these.
  bool operator==(const Applied&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Applied;
// without it a mismatch would be shown as raw bytes.
void PrintTo(const Applied& a, std::ostream* os) {
  *os << static_cast<int>(a.id) << "='" << a.value << "'";
}

struct Parsed {
  std::string output;
  std::vector<std::string> files;
  // One entry for each parser step, holding the handler's return value; a refused option adds an
  // entry here but none to applied.
  std::vector<bool> accepted;
  std::vector<Applied> applied;
};

// Takes args by value because the parser writes into the strings and reorders the pointers; the
// caller's words stay untouched.
Parsed parseCommandLine(std::vector<std::string> args) {
  // The parser starts at index 1, so without a program name in front the first real argument would
  // be skipped.
  args.insert(args.begin(), "proofkiln");
  std::vector<char*> argv;
  // The pointers are taken only after the insertion, which may move the strings; args must not
  // change size from here until the parser is done. No null pointer ends the vector, since the
  // parser stops by the count.
  for (auto& a : args) argv.push_back(a.data());
  Parsed result;
  result.output = stripEscapes(captured([&] {
    OptionParser parser;
    parser.init(static_cast<int>(argv.size()), argv.data(), commandLineOptions);
    const OptionHandler apply = [&](CommandId id, const std::string& value) {
      result.applied.push_back({id, value});
    };
    while (parser.next()) result.accepted.push_back(handleCommandLineOption(parser, apply));
    // The file arguments are complete only once next() has returned false. They are copied as
    // strings because the pointers lead into args, which ends with this function.
    result.files.assign(parser.files(), parser.files() + parser.fileCount());
  }));
  return result;
}

// Written out in full instead of being built from the option table, so a changed word or blank in
// the usage text fails the test. Adjacent literals join into one string: only the "\n" marks break
// lines in the output.
const char* const kUsage =
    "USAGE: proofkiln.exe [options] mainfile.tex [dependencies]\n"
    "List of options:\n"
    " --help\n"
    "   Show this help message.\n"
    "\n"
    " --aux-directory=DIR\n"
    "   Use DIR as the directory to write auxiliary files to.\n"
    "\n"
    " --watch={yes|no}\n"
    "   If set to 'no' then it compiles the document and exits immediately without watching "
    "for file changes.\n"
    "\n"
    " --force {compile|fullcompile}\n"
    "   . 'compile' forces the compilation of the .tex file at the start even when no "
    "modification is detected.\n"
    "\n"
    "   . 'fullcompile' forces the compilation of the preamble and the .tex file at the start "
    "even when no modification is detected.\n"
    "\n"
    " --gsview \n"
    "   Use Ghostview as a .pdf and .ps viewer (with autorefresh)\n"
    "\n"
    " --ini=inifile\n"
    "   Set 'inifile' as the initialization format file that will be used to compile the "
    "preamble.\n"
    "\n"
    " --autodep={yes|no}\n"
    "   Activate the automatic detection of dependencies.\n"
    "\n"
    " --afterjob={dvips|dvipng|dvipspdf|custom|rest}\n"
    "   Specifies what should be done after a successful compilation of the .tex file.\n"
    "     . 'dvips' run dvips on the output dvi file,\n"
    "     . 'dvipng' run dvipng on the output dvi file,\n"
    "     . 'dvips2pdf' run dvips followed by ps2pdf,\n"
    "     . 'custom' run a custom command line specified with the '-custom' option,\n"
    "     . 'rest' (default) do nothing.\n"
    " --custom=\"COMMAND LINE\"\n"
    "   Specifies a command line to execute when afterjob is set to the value 'custom'.\n"
    " --custom_args=arguments\n"
    "   Specifies custom arguments to be passed to the TeX engine.\n"
    " --filter={highlight|raw|err|warn|err+warn}\n"
    "   Set the latex output filter mode. Default: highlight\n"
    "\n"
    " --preamble={yes|no}\n"
    "   Activate/deactivate precompilation of the preamble.\n"
    "   The kiln looks for a preamble in that order: 1. a file called mainfile.pre, 2. a file "
    "called preamble.tex 3. a preamble delimited by \\begin{document} extracted from the main "
    ".tex file. If none are present then it falls back to 'no'.\n"
    "   Note: If the files preamble.tex and mainfile.pre exist but are not the preamble (i.e. "
    "not included with \\input{mainfile.pre} at the beginning of your .tex file) then you must "
    "deactivate this option.\n"
    // The program's own settings, after the lines every option above has.
    " --synctex={yes|no}   With PDF output, write SyncTeX data for the viewer's forward and "
    "inverse search, in place of the default --src-specials (default: yes).\n"
    " --settle={yes|no}   Rerun LaTeX, bibtex, biber and makeindex until the output is settled "
    "(default: yes).\n"
    " --standby={yes|no}   Start the engine of the next compilation ahead of time, waiting with "
    "its format loaded (default: yes).\n"
    " --poll={auto|yes|no}   Also compare the watched files' size and time every 0.5 s: 'auto' "
    "(default) on file systems that may send no change notifications (FUSE, NFS, SMB, 9p, "
    "network drives), 'yes' everywhere, 'no' never.\n"
    " --allow   Allow the document's preference file to run and choose programs (run, spawn, "
    "custom, custom_args, any ini or aux-directory), until the file changes.\n"
    "\n"
    "The 'dependencies' parameters contains a list of files that your main tex file relies on. "
    "You can sepcify list of files using jokers, for example '*.tex *.sty'.\n"
    "\n"
    "EXAMPLES:\n"
    "  proofkiln.exe main.tex\n"
    "  proofkiln.exe -ini=pdflatex main.tex\n"
    "\n";

TEST(CommandLine, UsageTextIsExact) {
  EXPECT_EQ(kUsage, captured([] { printUsage(programNameOf("C:\\tools\\proofkiln.exe")); }));
}

// The table is the same on every platform, so "\", "/" and ":" must all count as separators
// everywhere. A name that ends in a separator gives an empty string.
TEST(CommandLine, ProgramNameIsTheLastPartOfTheFirstArgument) {
  const struct {
    const char* argv0;
    const char* name;
  } cases[] = {
      {"C:\\tools\\proofkiln.exe", "proofkiln.exe"},
      {"/usr/local/bin/proofkiln", "proofkiln"},
      {"./proofkiln", "proofkiln"},
      {"proofkiln", "proofkiln"},
      {"C:proofkiln.exe", "proofkiln.exe"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, programNameOf(c.argv0)) << c.argv0;
}

TEST(CommandLine, MalformedOptionsPrintTheirLineAndParsingGoesOn) {
  // "--filter" takes its value only after "=", so the following "--" is not used up and gets its
  // own error line. "--help=" is refused because even an empty value counts as a value. The last
  // "--force" finds no word to take: a.tex and b.tex stand behind it in the vector by then, but
  // outside the unexamined part.
  const Parsed p = parseCommandLine(
      {"--bogus", "a.tex", "--gsview=no", "--force=compile", "-Ini=x", "/nope=1", "--filter",
       "--", "b.tex", "--help=", "--force"});
  std::string expected =
      "Unrecognized option: '--bogus' (use --help to get command line help)\n"
      "Option does not accept argument: '--gsview' (use --help to get command line help)\n"
      "Invalid argument format: '--force' (use --help to get command line help)\n"
      "Unrecognized option: '-Ini' (use --help to get command line help)\n";
  std::vector<std::string> files = {"a.tex"};
  // Where "/" begins paths, an unknown "/" word is a file argument.
  const Parsed slash = parseCommandLine({"/nope=1"});
  // This separate run shows which rule the platform follows. As an option, the word is reported as
  // '-nope', with its slash replaced and cut at the "="; as a file argument it gets both
  // characters back.
  if (slash.files.empty())
    expected += "Unrecognized option: '-nope' (use --help to get command line help)\n";
  else
    files.push_back("/nope=1");
  // Appended only now because the line for "/nope=1", if there is one, belongs between those for
  // "-Ini" and "--filter".
  expected +=
      "Required argument is missing: '--filter' (use --help to get command line help)\n"
      "Unrecognized option: '--' (use --help to get command line help)\n"
      "Option does not accept argument: '--help' (use --help to get command line help)\n"
      "Required argument is missing: '--force' (use --help to get command line help)\n";
  // Comes after the possible "/nope=1" to keep command-line order.
  files.push_back("b.tex");
  EXPECT_EQ(expected, p.output);
  EXPECT_EQ(files, p.files);
  for (bool accepted : p.accepted) EXPECT_FALSE(accepted);
  EXPECT_TRUE(p.applied.empty());
}

TEST(CommandLine, OptionsAreHandedOnInOrderWithTheirValues) {
  // The 24 words give 22 options: doc.tex is a file argument, and "compile" is the separate value
  // of "--force". Repeated options are handed on each time, not merged, and one or two dashes lead
  // to the same id. "--aux-directory=" is accepted with an empty value, because the "=" is there.
  Parsed p = parseCommandLine({"--watch=no", "doc.tex", "--watch=yes", "-gsview", "--force", "compile",
                               "--ini=pdflatex", "--aux-directory=", "--filter=err", "-autodep=no",
                               "--preamble=yes", "-afterjob=dvips", "--custom=make it",
                               "--custom_args=-x", "--synctex=no", "-synctex=yes", "--settle=no",
                               "-settle=yes", "--standby=no", "-standby=yes", "--poll=no",
                               "-poll=auto", "--allow", "-allow"});
  const std::vector<Applied> expected = {
      {CommandId::Watch, "no"},       {CommandId::Watch, "yes"},     {CommandId::Gsview, ""},
      {CommandId::Force, "compile"},  {CommandId::Ini, "pdflatex"},  {CommandId::AuxDirectory, ""},
      {CommandId::Filter, "err"},     {CommandId::Autodep, "no"},    {CommandId::Preamble, "yes"},
      {CommandId::AfterJob, "dvips"}, {CommandId::Custom, "make it"}, {CommandId::CustomArgs, "-x"},
      {CommandId::Synctex, "no"},     {CommandId::Synctex, "yes"},
      {CommandId::Settle, "no"},      {CommandId::Settle, "yes"},
      {CommandId::Standby, "no"},     {CommandId::Standby, "yes"},
      {CommandId::Poll, "no"},        {CommandId::Poll, "auto"},
      {CommandId::Allow, ""},         {CommandId::Allow, ""},
  };
  EXPECT_EQ(expected, p.applied);
  // One true for each expected entry also proves that no further step took place.
  EXPECT_EQ(std::vector<bool>(expected.size(), true), p.accepted);
  EXPECT_EQ(std::vector<std::string>{"doc.tex"}, p.files);
  EXPECT_EQ("", p.output);

  // Every spelling of help asks for the usage text.
  p = parseCommandLine({"-?", "--help", "-help", "/help", "/?"});
  // The parser turns the leading "/" into "-" before it looks in the table, so "/help" and "/?"
  // are recognised even where a slash may begin a path.
  EXPECT_EQ(std::vector<Applied>(5, {CommandId::Usage, ""}), p.applied);
}

}  // namespace
