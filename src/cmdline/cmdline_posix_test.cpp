// The command line as the real program sees it: options, usage text, file
// arguments and their globbing, with odd and huge arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ProgramSession;
using testing_support::stripEscapes;

// Tests compare this with whole outputs, so the closing line feed is part of the expected text. It
// is a plain character pointer and has to be wrapped in std::string before other literals can be
// added to it.
constexpr const char* kGlobError =
    "Error while globbing files! Make sure that the given path is correct.\n";

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Runs the real binary in a temporary folder of its own. GoogleTest builds a new fixture for each
// test, so files written by one test are not seen by the next. Within a test, start() or
// runAlone() must come before text(), which reads through the session pointer.
class ProgramCommandLine : public ::testing::Test {
protected:
  // Replaces any earlier session, so a test may start the program several times, and text() then
  // shows the latest run only. The display and colour variables are taken out of the child's
  // environment so that results do not depend on the desktop the tests run on.
  void start(const std::vector<std::string>& args) {
    ProgramSession::Options options;
    options.workingDirectory = dir.path();
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    session = std::make_unique<ProgramSession>(PK_BINARY, args, options);
  }
  /// Starts the program and lets it end by itself (its input stays open,
  /// so a prompt would keep it running and the wait would fail).
  int runAlone(const std::vector<std::string>& args) {
    start(args);
    // The session is kept after the program has ended, which is why the tests can still call
    // text() afterwards.
    return session->wait(60s);
  }
  /// The output after the banner, colours removed.
  std::string text() const {
    // Escapes go first, so that a colour sequence between two line feeds cannot hide the blank
    // line searched for next.
    const std::string all = stripEscapes(session->output());
    // The first blank line ends the banner, and the 2 skips both of its line feeds:
    // "banner\n\nkiln>" gives "kiln>". Output with no blank line is returned whole, which makes a
    // failed comparison show everything.
    const auto banner = all.find("\n\n");
    return banner == std::string::npos ? all : all.substr(banner + 2);
  }
  void write(const std::string& name) { testing_support::writeFile(dir.file(name), "x\n"); }

  // Declared before the session because members are destroyed in reverse order: the session goes
  // first, while its working directory still exists.
  testing_support::TempDir dir;
  std::unique_ptr<ProgramSession> session;
};

// The usage text for a program named "proofkiln", line by line.
std::string usageText() {
  // This copy must follow printUsage word for word. Neighbouring literals without a comma between
  // them form one output line, so a dropped comma would silently join two lines.
  const char* const lines[] = {
      "USAGE: proofkiln [options] mainfile.tex [dependencies]",
      "List of options:",
      " --help",
      "   Show this help message.",
      "",
      " --aux-directory=DIR",
      "   Use DIR as the directory to write auxiliary files to.",
      "",
      " --watch={yes|no}",
      "   If set to 'no' then it compiles the document and exits immediately without watching "
      "for file changes.",
      "",
      " --force {compile|fullcompile}",
      "   . 'compile' forces the compilation of the .tex file at the start even when no "
      "modification is detected.",
      "",
      "   . 'fullcompile' forces the compilation of the preamble and the .tex file at the start "
      "even when no modification is detected.",
      "",
      " --gsview ",
      "   Use Ghostview as a .pdf and .ps viewer (with autorefresh)",
      "",
      " --ini=inifile",
      "   Set 'inifile' as the initialization format file that will be used to compile the "
      "preamble.",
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
      "   The kiln looks for a preamble in that order: 1. a file called mainfile.pre, 2. a file "
      "called preamble.tex 3. a preamble delimited by \\begin{document} extracted from the "
      "main .tex file. If none are present then it falls back to 'no'.",
      "   Note: If the files preamble.tex and mainfile.pre exist but are not the preamble (i.e. "
      "not included with \\input{mainfile.pre} at the beginning of your .tex file) then you "
      "must deactivate this option.",
      // The program's own settings, after the lines every option above has.
      " --synctex={yes|no}   With PDF output, write SyncTeX data for the viewer's forward and "
      "inverse search, in place of the default --src-specials (default: yes).",
      " --settle={yes|no}   Rerun LaTeX, bibtex, biber and makeindex until the output is "
      "settled (default: yes).",
      " --standby={yes|no}   Start the engine of the next compilation ahead of time, waiting "
      "with its format loaded (default: yes).",
      " --poll={auto|yes|no}   Also compare the watched files' size and time every 0.5 s: "
      "'auto' (default) on file systems that may send no change notifications (FUSE, NFS, SMB, "
      "9p, network drives), 'yes' everywhere, 'no' never.",
      " --allow   Allow the document's preference file to run and choose programs (run, spawn, "
      "custom, custom_args, any ini or aux-directory), until the file changes.",
      "",
      "The 'dependencies' parameters contains a list of files that your main tex file relies "
      "on. You can sepcify list of files using jokers, for example '*.tex *.sty'.",
      "",
      "EXAMPLES:",
      "  proofkiln main.tex",
      "  proofkiln -ini=pdflatex main.tex",
      "",
  };
  // Each entry gets its own line feed, so the empty last entry stands for the blank line that
  // closes the usage text.
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\n";
  return text;
}

// Asking for help does not end the program: with no file named it goes on to the prompt.
TEST_F(ProgramCommandLine, HelpPrintsTheUsageTextAndStartUpGoesOn) {
  start({"--help"});
  // The usage text cannot satisfy this wait early, since its "proofkiln" is never followed by ">".
  // ASSERT stops the test here if the prompt does not come.
  ASSERT_TRUE(session->waitForOutput("kiln>", 60s)) << session->output();
  EXPECT_EQ(usageText() + "No input file specified.\nkiln>", text());
  session->send("q\n");
  EXPECT_EQ(255, session->wait(60s));
}

// The table has no rows that begin with "/", so "/help" and "/?" work only if the parser reads
// them as "-help" and "-?". The "--watch=no" in the middle lets the program end without a prompt
// and shows that options after a help request are still read.
TEST_F(ProgramCommandLine, EveryHelpFormPrintsTheUsageText) {
  EXPECT_EQ(255, runAlone({"-help", "/help", "--watch=no", "-?", "/?"}));
  // Four of the five arguments ask for help, and each must print the complete text again.
  EXPECT_EQ(4u, countOf(text(), usageText())) << text();
  EXPECT_EQ(std::string::npos, text().find("(use --help")) << text();
}

TEST_F(ProgramCommandLine, MalformedOptionsAreReportedAndSkipped) {
  // "--force" wants its value as the next word, so "=compile" has the wrong form and the last
  // "--force" has nothing left to take. "--filter" and "--watch" want "=value" and do not take the
  // next word, which leaves "no" as a file argument. "-Ini" fails because case counts, and
  // "--help=" because even an empty value is a value.
  EXPECT_EQ(255, runAlone({"--bogus", "--gsview=no", "--force=compile", "--filter", "--", "-",
                           "-Ini=pdflatex", "--help=", "--watch", "no", "--watch=no", "--force"}));
  // Reports name the option without its "=value" part and come in argument order, with the one
  // valid option's message in its place among them.
  EXPECT_EQ(
      "Unrecognized option: '--bogus' (use --help to get command line help)\n"
      "Option does not accept argument: '--gsview' (use --help to get command line help)\n"
      "Invalid argument format: '--force' (use --help to get command line help)\n"
      "Required argument is missing: '--filter' (use --help to get command line help)\n"
      "Unrecognized option: '--' (use --help to get command line help)\n"
      "Unrecognized option: '-' (use --help to get command line help)\n"
      "Unrecognized option: '-Ini' (use --help to get command line help)\n"
      "Option does not accept argument: '--help' (use --help to get command line help)\n"
      "Required argument is missing: '--watch' (use --help to get command line help)\n"
      "-File modification monitoring disabled\n"
      "Required argument is missing: '--force' (use --help to get command line help)\n"
      // "no" was set aside as a file argument; it names nothing.
      + std::string(kGlobError),
      text());
}

// A repeated option is applied each time, not merged: "--watch=no" and the later "--watch=yes"
// both print their message. The last one holds, so the prompt appears.
TEST_F(ProgramCommandLine, OptionsApplyOneByOneInOrder) {
  start({"--watch=no", "--gsview", "--force", "compile", "--watch=yes", "-gsview"});
  ASSERT_TRUE(session->waitForOutput("kiln>", 60s)) << session->output();
  EXPECT_EQ(
      "-File modification monitoring disabled\n"
      "-PS/PDF viewer set to GhostView.\n"
      "-An initial compilation is requested.\n"
      "-File modification monitoring activated\n"
      "-PS/PDF viewer set to GhostView.\n"
      "No input file specified.\n"
      "kiln>",
      text());
  session->send("q\n");
  EXPECT_EQ(255, session->wait(60s));
}

TEST_F(ProgramCommandLine, FileArgumentsThatCannotBeExpandedEndWithoutPrompt) {
  write("a.tex");
  write("sub/b.tex");
  const std::vector<std::vector<std::string>> cases = {
      {"*.xyz"},
      {"missing.tex"},
      {""},
      {"a.tex", "="},
      {"a.tex", "sub/*.sty"},
      {"*/b.tex"},
      {"a.tex", std::string(100000, 'n') + ".tex"},
      {"d\xc3\xa9j\xc3\xa0-vu.tex"},
  };
  for (const auto& args : cases) {
    // Names the case by its last argument, cut to 40 characters so that the huge name does not
    // flood a failure message.
    SCOPED_TRACE(args.back().substr(0, 40));
    EXPECT_EQ(255, runAlone(args));
    EXPECT_EQ(kGlobError, text());
  }
}

TEST_F(ProgramCommandLine, OddOptionsAreReportedWhole) {
  // Long enough to show up any fixed-size buffer on the way from the argument to the report, which
  // must repeat all 100002 characters and leave out "=v".
  const std::string longOption = "--" + std::string(100000, 'o');
  EXPECT_EQ(255, runAlone({longOption + "=v", "--\xc3\xafni=x", "--watch=no"}));
  EXPECT_EQ("Unrecognized option: '" + longOption +
                "' (use --help to get command line help)\n"
                "Unrecognized option: '--\xc3\xafni' (use --help to get command line help)\n"
                "-File modification monitoring disabled\n"
                "No input file specified.\n",
            text());
}

// The option behind a thousand files must still be found, so the parser has to carry a long run of
// file arguments past it. The watch message comes before the globbing error because files are
// expanded after all options are handled. The missing file makes the run end by itself.
TEST_F(ProgramCommandLine, AThousandFileArgumentsBeforeAnOption) {
  write("a.tex");
  std::vector<std::string> args(1000, "a.tex");
  args.push_back("--watch=no");
  args.push_back("missing.tex");
  EXPECT_EQ(255, runAlone(args));
  EXPECT_EQ("-File modification monitoring disabled\n" + std::string(kGlobError), text());
}

TEST_F(ProgramCommandLine, AFolderAloneExpandsToNothing) {
  // Directories are left out of the start-up list, so "/" and "." give an
  // empty list rather than a globbing error.
  for (const char* folder : {"/", ".", "sub"}) {
    // A lone "/" has no switch name after it and so counts as a path.
    SCOPED_TRACE(folder);
    testing_support::writeFile(dir.file("sub/x"), "");
    // The status is 1 here, not the 255 of a globbing error, so the two outcomes can be told
    // apart.
    EXPECT_EQ(1, runAlone({"--watch=no", folder}));
    EXPECT_EQ(std::string::npos, text().find(kGlobError)) << text();
  }
}

}  // namespace
