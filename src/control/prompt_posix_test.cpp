// The prompt and its commands, typed into the real program.

#include "control/session_test_helpers.h"

#include <filesystem>
#include <sstream>

namespace kiln_test {
namespace {

// Fixture for typing commands into the running program and judging it by the text it prints and by
// its exit code. Throughout the tests below, finish() gives 0 when the program was started with a
// document and 255 when it was started without one, even if a later load succeeds.
class Prompt : public KilnSession {
protected:
  static bool has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
  }
  /// A prompt is dropped when a watcher message holds the console at that
  /// moment, so give it a few chances.
  bool promptShowsWatcher() {
    // An empty line changes no setting and makes the loop show its prompt again, so each round is
    // a new chance to catch it.
    for (int i = 0; i < 5; ++i)
      if (has(command(""), "kiln@>")) return true;
    return false;
  }
  /// After "watch=no" the prompt is "kiln>". Notes of the watcher may still
  /// come between the report and the prompt.
  static void expectWatcherStopped(const std::string& answer) {
    // Only text from the report on is judged, because a "kiln@>" printed before the watcher
    // stopped is legitimate.
    const std::size_t report = answer.find("-File modification monitoring disabled\n");
    // Without this check a missing report would make substr(npos) throw instead of failing with
    // the answer shown.
    ASSERT_NE(report, std::string::npos) << answer;
    EXPECT_TRUE(has(answer.substr(report), "kiln>")) << answer;
    EXPECT_FALSE(has(answer.substr(report), "kiln@>")) << answer;
  }
  // Returns with the watcher already running. A failed assertion leaves only this helper, not the
  // test that called it.
  void startWithDocument(const std::string& name = "doc.tex") {
    write(name, kSmallDocument);
    // Times count in whole seconds, and a tie means "modified".
    setTimeLike(name, name, -100s);
    start({name});
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  }
};

// reportParseError strips one leading dash, and only from unrecognized commands. That is why
// "-compile", which reaches it as "--compile", is shown with one dash, while "compile=now" and
// "ini" are reported with a dash nobody typed.
TEST_F(Prompt, MalformedCommandsThroughTheConsole) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const struct {
    const char* line;
    const char* report;
  } cases[] = {
      {"Compile", "Unrecognized command: 'Compile' (use help to get command line help)\n"},
      {"-compile", "Unrecognized command: '-compile' (use help to get command line help)\n"},
      {"compile=now",
       "This command does not accept argument: '-compile' (use help to get command line help)\n"},
      {"ini", "Required argument is missing: '-ini' (use help to get command line help)\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = command(c.line);
    EXPECT_TRUE(has(answer, c.report)) << c.line << "\n" << answer;
  }
  EXPECT_EQ(finish(), 255);
}

// The line has 4 + 596 = 600 characters and one read takes at most 519. The first command is
// therefore "ini=" with 515 x, and the remaining 81 x are run as a command of their own.
TEST_F(Prompt, LongLineIsReadAsTwoCommands) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const std::string answer = command("ini=" + std::string(596, 'x'));
  EXPECT_TRUE(has(answer, "-Initialization file set to \"" + std::string(515, 'x') + "\"\n"))
      << answer;
  EXPECT_TRUE(has(answer, "Unrecognized command: '" + std::string(81, 'x') +
                              "' (use help to get command line help)\n"))
      << answer;
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, RunTakesTheWordsWithTheirQuotesRemoved) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  // The quotes group the words of the line and are gone from the command
  // line that runs.
  const std::string answer = command("run echo \"a b\"");
  // The blank before the closing quote comes from wordsAfterCommand, which puts one after every
  // word: "echo " and "a b " are joined to "echo a b ".
  EXPECT_TRUE(has(answer, "'echo a b '")) << answer;
  EXPECT_TRUE(has(answer, "a b\n")) << answer;
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, CompileCommandsShowTheNextPromptOnce) {
  startWithDocument();
  // The watcher is stopped first, so that its messages and prompts cannot add to the count below.
  std::string answer = command("watch=no");
  expectWatcherStopped(answer);
  for (const auto& [line, start] :
       {std::pair{"c", "-- Compilation of doc.tex"}, std::pair{"f", "-- Creation of the format"}}) {
    answer = command(line);
    // Counting starts at the build's first message, which leaves out anything printed before it.
    // The needle "kiln" matches both forms of the prompt.
    const std::size_t build = answer.find(start);
    ASSERT_NE(build, std::string::npos) << line << "\n" << answer;
    // The build worker shows the prompt; the loop does not add another.
    EXPECT_EQ(countOf(answer.substr(build), "kiln"), 1u) << line << "\n" << answer;
    EXPECT_TRUE(answer.ends_with("kiln>")) << line << "\n" << answer;
  }
  EXPECT_EQ(finish(), 0);
}

TEST_F(Prompt, WatchingShowsInThePrompt) {
  startWithDocument();
  std::string answer = command("watch=no");
  expectWatcherStopped(answer);
  answer = command("watch=yes");
  EXPECT_TRUE(has(answer, "-File modification monitoring activated\n")) << answer;
  // Wait for the watcher's message before asking for prompts, since a prompt is dropped while that
  // message holds the console.
  EXPECT_TRUE(waitFor("-- Watching files for change...")) << text();
  EXPECT_TRUE(promptShowsWatcher()) << text();
  EXPECT_EQ(finish(), 0);
}

TEST_F(Prompt, ChangingTheEngineRebuildsAStaleFormatOnly) {
  startWithDocument();
  std::string answer = command("ini=pdflatex");
  EXPECT_TRUE(has(answer, "-Initialization file set to \"pdflatex\"\n")) << answer;
  EXPECT_TRUE(has(answer, "-- Creation of the format file")) << answer;
  EXPECT_TRUE(std::filesystem::exists(dir.file("TeXAux/doc-pdflatex.fmt"))) << answer;
  // Setting the same engine again is still reported, but the format made a moment ago is up to
  // date and must be kept.
  answer = command("ini=pdflatex");
  EXPECT_TRUE(has(answer, "-Initialization file set to \"pdflatex\"\n")) << answer;
  EXPECT_FALSE(has(answer, "-- Creation of the format file")) << answer;
  EXPECT_EQ(finish(), 0);
}

TEST_F(Prompt, LoadWithoutFileAsksAndCanBeCancelled) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  // Two lines are sent: "load", then an empty one that answers the question for a file and so
  // cancels it.
  const std::string answer = command("load\n");
  EXPECT_TRUE(has(answer, "No input file specified!\n")) << answer;
  EXPECT_FALSE(has(answer, "-Main file")) << answer;
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, LoadAnswersTheQuestionWithAPath) {
  write("asked.tex", kSmallDocument);
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  // The second line is taken as the answer to the question, not as a command.
  const std::string answer = command("l\n" + dir.file("asked.tex"));
  EXPECT_TRUE(has(answer, "-Main file: '" + dir.file("asked.tex") + "'\n")) << answer;
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, LoadIgnoresOptionsOnItsLineAndRestartsTheWatcher) {
  write("other.tex", kSmallDocument);
  start({"--watch=yes"});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const std::string answer = command("load other.tex -ini=pdflatex");
  EXPECT_TRUE(has(answer, "-Main file: '" + dir.file("other.tex") + "'\n")) << answer;
  // loadCommand runs the parser to the end of the line just to collect file arguments, so -ini is
  // read but never applied.
  EXPECT_FALSE(has(answer, "-Initialization file")) << answer;
  // Watching was requested at the start, but there was no document yet; the successful load is
  // what starts the watcher.
  EXPECT_TRUE(waitFor("-- Watching files for change...")) << text();
  EXPECT_TRUE(promptShowsWatcher()) << text();
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, LoadWithAPatternTakesTheFirstAsMainFile) {
  write("a.tex", kSmallDocument);
  write("b.tex", "b\n");
  start({"--preamble=no"});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const std::string answer = command("l *.tex");
  EXPECT_TRUE(has(answer, "-Main file: '" + dir.file("a.tex") + "'\n")) << answer;
  // The files after the first become dependencies, numbered from 1, so b.tex is number 1 here.
  EXPECT_TRUE(has(answer, "-Dependencies manually added:\n   1: '")) << answer;
  EXPECT_TRUE(has(answer, "b.tex'\n")) << answer;
  EXPECT_EQ(finish(), 255);
}

TEST_F(Prompt, BadLoadKeepsTheDocumentAndItsWatcher) {
  write("notes.txt", "x\n");
  startWithDocument();
  const std::string answer = command("load notes.txt");
  EXPECT_TRUE(has(answer, "Error: this file does not seem to be a TeX document!")) << answer;
  // The "@" shows that the watcher of doc.tex survived: a failed load returns before startWatcher
  // is reached.
  EXPECT_TRUE(has(answer, "kiln@>")) << answer;
  EXPECT_TRUE(has(text(), "Current document: doc.tex\n")) << text();
  EXPECT_EQ(finish(), 0);
}

// A compilation asked for while the format is being built aborts that
// build, which leaves no usable format behind: what replaces it must build
// the format again. The stand-in engine holds its format run on a file, so
// the "c" certainly arrives during it.
TEST_F(Prompt, CompileTypedDuringAFormatBuildBuildsTheFormatAgain) {
  namespace fs = std::filesystem;
  testing_support::TempDir tools;
  // The fake engine stands in under each engine name, and its directory comes first in PATH, so it
  // is found before an installed TeX.
  for (const char* engine : {"pdftex", "pdflatex", "latex"}) {
    fs::copy_file(testing_support::testProgram("fakeengine"), tools.file(engine));
    fs::permissions(tools.file(engine), fs::perms::owner_all);
  }
  const std::string log = tools.file("engine.log");
  const std::string hold = tools.file("hold");
  write("doc.tex", "\\documentclass{article}\n\\begin{document}\nBody\n\\end{document}\n");
  const char* path = std::getenv("PATH");
  // Without a standby engine, whose start after each build would land in
  // the engine log at a moment of its own.
  start({"--standby=no", "doc.tex"}, {{"PATH", tools.path() + ":" + (path ? path : "/usr/bin:/bin")},
                                      {"PK_FAKEENGINE_LOG", log},
                                      {"PK_FAKEENGINE_HOLD", hold}});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();

  auto engineRuns = [&] {
    std::vector<std::string> runs;
    std::istringstream in(testing_support::readFile(log));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  };
  auto isFormatRun = [](const std::string& run) { return run.find(" [-ini]") != std::string::npos; };
  auto waitForRuns = [&](std::size_t n) {
    return testing_support::eventually([&] { return engineRuns().size() >= n; });
  };
  // Runs logged so far belong to the start; the indexes below count from here.
  const std::size_t before = engineRuns().size();
  // The hold file must exist before the document changes, or the format run could finish before
  // "c" arrives.
  testing_support::writeFile(hold, "");
  // Another document class changes the preamble, which makes the format stale and has the watcher
  // rebuild it.
  write("doc.tex", "\\documentclass{report}\n\\begin{document}\nBody\n\\end{document}\n");
  ASSERT_TRUE(waitForRuns(before + 1)) << text();
  ASSERT_TRUE(isFormatRun(engineRuns()[before])) << engineRuns()[before];

  session->send("c\n");
  // The hold is still in place, so a second run can appear only because the first was aborted, not
  // because it finished.
  ASSERT_TRUE(waitForRuns(before + 2)) << text();
  // A plain compilation here would mean that the aborted format was taken as usable.
  EXPECT_TRUE(isFormatRun(engineRuns()[before + 1])) << engineRuns()[before + 1];
  fs::remove(hold);
  // The loop reads this line only after the build worker is done, so the program is not ended in
  // the middle of the build.
  command("");
  EXPECT_EQ(finish(), 0);
}

}  // namespace
}  // namespace kiln_test
