// The program's start and end, driven through the real binary.

#include <signal.h>

#include <regex>

#include "control/session_test_helpers.h"

namespace kiln_test {
namespace {

class Startup : public KilnSession {};

TEST_F(Startup, NoFileWithoutWatchingEndsAtOnce) {
  start({"--watch=no"});
  EXPECT_EQ(session->wait(60s), 255);
  const std::string out = text();
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^\nProofkiln Version 0\\.10 Build 46 by Velmora, "
                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}\n\n")))
      << out;
  EXPECT_NE(out.find("-File modification monitoring disabled\nNo input file specified.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("kiln>"), std::string::npos) << out;
}

TEST_F(Startup, NoFileNoticeIsYellowWhenColourIsForced) {
  start({"--watch=no"}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_EQ(session->wait(60s), 255);
  const std::string raw = session->output();
  const std::size_t notice = raw.find("No input file specified.");
  ASSERT_NE(notice, std::string::npos) << raw;
  // An escape sequence right before the notice, and another after it.
  EXPECT_EQ(raw.rfind('m', notice), notice - 1) << raw;
  EXPECT_NE(raw.find("\x1b[", notice), std::string::npos) << raw;
}

TEST_F(Startup, NoFileWithWatchingOffersThePromptAndEndsWithMinusOne) {
  start({});
  ASSERT_TRUE(waitFor("No input file specified.\nkiln>")) << text();
  EXPECT_EQ(finish(), 255);
}

TEST_F(Startup, UnmatchedPatternEndsWithoutPrompt) {
  start({"*.xyz"});
  // Standard input stays open: the program must end by itself.
  EXPECT_EQ(session->wait(60s), 255);
  const std::string out = text();
  EXPECT_NE(out.find("Error while globbing files! Make sure that the given path is correct.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("kiln>"), std::string::npos) << out;
}

TEST_F(Startup, ExitCodeIsTheStartupLoadsEvenAfterALaterLoad) {
  write("doc.txt", "not TeX\n");
  write("other.tex", kSmallDocument);
  start({"doc.txt"});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  EXPECT_NE(text().find("Error: this file does not seem to be a TeX document!\n\n"),
            std::string::npos);
  const std::string answer = command("load other.tex");
  EXPECT_NE(answer.find("-Main file: '" + dir.file("other.tex") + "'"), std::string::npos)
      << answer;
  session->send("q\n");
  EXPECT_EQ(session->wait(120s), 2);
}

TEST_F(Startup, CtrlCAtAnIdlePromptEndsTheProgram) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  ASSERT_EQ(::kill(session->pid(), SIGINT), 0);
  EXPECT_EQ(session->wait(60s), 128 + SIGINT);
}

TEST_F(Startup, CtrlCAbortsARunningCommandAndThePromptStays) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const std::size_t mark = session->mark();
  session->send("run sleep 60\n");
  // Interrupt only once the child runs: before that, Ctrl+C would end the
  // program, as it does at an idle prompt.
  ASSERT_TRUE(waitForChild(session->pid(), "sleep")) << text();
  ASSERT_EQ(::kill(session->pid(), SIGINT), 0);
  ASSERT_TRUE(waitFor("kiln>", mark)) << text();
  command("");  // the program still answers
  EXPECT_EQ(finish(), 255);
}

using testing_support::kEndlessDocument;

TEST_F(Startup, CtrlCAbortsTheBuildAtLoadAndTheProgramGoesOn) {
  write("loop.tex", kEndlessDocument);
  start({"--watch=no", "--preamble=no", "loop.tex"});
  ASSERT_TRUE(waitForChild(session->pid(), "latex")) << text();
  ASSERT_EQ(::kill(session->pid(), SIGINT), 0);
  // The program goes on to its end; without watching, the aborted build
  // counts as a failed one.
  EXPECT_EQ(session->wait(60s), 4) << text();
}

TEST_F(Startup, CtrlCAbortsABuildOfTheWatcherAndThePromptStays) {
  write("doc.tex", kSmallDocument);
  start({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  // The watches may be set up just after the message: edit until the
  // watcher has started the endless build.
  bool building = false;
  // A latex child alone is no build: the standby for the next
  // compilation waits as one.
  for (int i = 0; i < 20 && !building; ++i) {
    const std::size_t from = session->mark();
    write("doc.tex", std::string(kEndlessDocument) + std::string(i, '%') + "\n");
    building = waitFor("-- Compilation of doc.tex", from, 3s) &&
               waitForChild(session->pid(), "latex", 3s);
  }
  ASSERT_TRUE(building) << text();
  ASSERT_EQ(::kill(session->pid(), SIGINT), 0);
  command("");  // the program still answers
  EXPECT_EQ(finish(), 0) << text();
}

}  // namespace
}  // namespace kiln_test
