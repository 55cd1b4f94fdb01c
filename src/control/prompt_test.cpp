/*
 * Tests how one line typed at the prompt is parsed, executed and answered, without a terminal.
 * Most tests go through run(), which executes the line in a Session of its own and hands back the
 * result code with the captured text, so no test depends on settings left by another. The word
 * table calls parseCommand directly instead, which checks the mapping to command ids without
 * executing anything.
 */
#include "control/prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "control/session.h"
#include "platform/system.h"
#include "testsupport/support.h"

namespace {

using testing_support::CaptureOutput;

// Both halves matter: an ignored line and a reported error share CommandFailed and differ only in
// the output.
struct Outcome {
  CommandResult result;
  std::string output;
};

// The text is taken before either local is destroyed, so whatever the session writes while its
// destructor stops the watcher and the worker is not part of the outcome.
Outcome run(const std::string& line) {
  Session session;
  CaptureOutput capture;
  const CommandResult result = executeCommand(session, line);
  return {result, capture.text()};
}

// An unknown word is quoted exactly as typed, with its case and any leading dash. A known word
// with a wrong argument is quoted with a dash put before it and without its value: "compile=now"
// is reported as '-compile'.
TEST(PromptCommands, MalformedCommandsAreReportedAsTyped) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"Compile", "Unrecognized command: 'Compile'"},
      {"-compile", "Unrecognized command: '-compile'"},
      {"explore", "Unrecognized command: 'explore'"},
      {"compile=now", "This command does not accept argument: '-compile'"},
      {"ini", "Required argument is missing: '-ini'"},
      {"gsview", "Required argument is missing: '-gsview'"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.line);
    EXPECT_EQ(o.result, CommandFailed) << c.line;
    // Comparing the whole output also proves that nothing else is printed, neither a second
    // message nor a missing newline.
    EXPECT_EQ(o.output, std::string(c.message) + " (use help to get command line help)\n")
        << c.line;
  }
}

// A blank in the first column is enough to make a line ignored: "\tq" gives CommandFailed, not
// CommandQuit.
TEST(PromptCommands, EmptyOrIndentedLinesAreSilentlyIgnored) {
  for (const char* line : {"", "   compile", "\tq"}) {
    const Outcome o = run(line);
    EXPECT_EQ(o.result, CommandFailed) << "'" << line << "'";
    EXPECT_EQ(o.output, "") << "'" << line << "'";
  }
}

// The ids are written out as numbers, so renumbering a command fails here. Aliases must share one
// id, as "?", "h" and "help" share 7. Settings such as "ini" stand with a value because the bare
// word is a parse error.
TEST(PromptCommands, EveryWordReachesItsCommand) {
  const struct {
    const char* line;
    int id;
  } cases[] = {
      {"?", 7},         {"h", 7},          {"help", 7},      {"u", 0},
      {"usage", 0},     {"b", 11},         {"bibtex", 11},   {"mi", 12},
      {"makeindex", 12}, {"d", 13},        {"dvips", 13},    {"dvipspdf", 14},
      {"dvipng", 15},   {"r", 16},         {"run", 16},      {"p", 20},
      {"ps2pdf", 20},   {"c", 8},          {"compile", 8},   {"f", 9},
      {"fullcompile", 9}, {"watch=no", 2}, {"aux-directory=x", 3}, {"filter=raw", 32},
      {"ini=tex", 1},   {"preamble=no", 5}, {"autodep=no", 31}, {"afterjob=dvips", 6},
      {"custom=x", 17}, {"custom_args=y", 18}, {"gsview=no", 30}, {"pwd", 19},
      {"q", 10},        {"quit", 10},      {"exit", 10},     {"cleanup", 26},
      {"cu", 26},       {"e", 21},         {"edit", 21},     {"v", 22},
      {"view", 22},     {"vi", 27},        {"viewdvi", 27},  {"vs", 28},
      {"viewps", 28},   {"vf", 29},        {"viewpdf", 29},  {"x", 23},
      {"explorer", 23}, {"l", 24},         {"load", 24},     {"s", 25},
      {"spawn", 25},    {"synctex=no", 35},
      {"spawn", 25},    {"settle=no", 33},
      {"standby=no", 36},
      {"poll=auto", 37},
      {"allow", 40},
  };
  for (const auto& c : cases) {
    const ParsedCommand parsed = parseCommand(c.line);
    EXPECT_EQ(parsed.error, 0) << c.line;
    EXPECT_EQ(parsed.id, c.id) << c.line;
  }
  // The text after "=" arrives as the value, without the sign itself.
  const ParsedCommand ini = parseCommand("ini=pdflatex");
  EXPECT_TRUE(ini.hasValue);
  EXPECT_EQ(ini.value, "pdflatex");
}

TEST(PromptCommands, HelpTextIsWrittenWhole) {
  const Outcome o = run("help");
  EXPECT_EQ(o.result, CommandDone);
  EXPECT_EQ(o.output, kPromptHelpText);
  // The 45 lines of the help and, after its option lines, one for each of
  // the synctex, settle, standby and poll settings, and one for allow.
  EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 50);
  EXPECT_TRUE(o.output.starts_with("The following commands are available:\nLatex related commands:\n"));
  // The last entry joins the lines from watch to allow into one string, so their order, their
  // adjacency and the blank line after them are checked too.
  for (const char* line : {
           "  c[compile]         compile the .tex file using the precompiled preamble\n",
           "  x|explore          explore the folder containing the .tex file\n",
           "  custom=\"COMMAND LINE\"\n",
           "  watch={yes|no}     activation of the file modification watching\n"
           "  synctex={yes|no}   SyncTeX data for forward and inverse search in PDF viewers\n"
           "  settle={yes|no}    rerun latex, bibtex, biber, makeindex until output settles\n"
           "  standby={yes|no}   start the next compilation's engine ahead of time\n"
           "  poll={auto|yes|no} also poll watched files (auto: where no notifications come)\n"
           "  allow              let the document's preference file run and choose programs\n\n",
       })
    EXPECT_NE(o.output.find(line), std::string::npos) << line;
}

TEST(PromptCommands, QuitAndPwdWithoutDocument) {
  EXPECT_EQ(run("q").result, CommandQuit);
  EXPECT_EQ(run("exit").result, CommandQuit);
  const Outcome pwd = run("pwd");
  EXPECT_EQ(pwd.result, CommandDone);
  EXPECT_EQ(pwd.output,
            "Current directory: " + platform::currentDirectory() + "\nNo document opened.\n");
}

// A missing document is answered with a message, yet the command counts as done; CommandFailed is
// not returned for it.
TEST(PromptCommands, CompileWithoutDocumentAsksForOne) {
  const Outcome o = run("c");
  EXPECT_EQ(o.result, CommandDone);
  EXPECT_EQ(o.output, "You first need to load a .tex file!\n");
}

}  // namespace
