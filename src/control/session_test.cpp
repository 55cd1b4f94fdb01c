// The session's store: the lists a build leaves behind, the format check's
// preamble list, and what Ctrl+C reaches.

#include "control/session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "texjobs/paths.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// A fresh session on a document in a temporary directory.
class DocumentSession : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = platform::fromFsPath(platform::toFsPath(dir_.path()).make_preferred()) +
            platform::kPathSeparator;
    session_.update([&](Settings& s) {
      s.documentDirectory = base_;
      s.documentPath = base_ + "doc.tex";
      s.documentName = "doc";
      s.auxDirectory = "";
      s.watch = true;
    });
  }
  void writeDep(const std::string& text) { writeFile(depPath(session_.snapshot()), text); }
  void writePreambleDep(const std::string& text) {
    writeFile(preambleDepPath(session_.snapshot()), text);
  }
  std::vector<std::string> detected() {
    std::vector<std::string> names;
    for (auto& e : session_.snapshot().detectedDependencies)
      names.push_back(e.path.substr(e.namePart));
    return names;
  }
  TempDir dir_;
  std::string base_;
  Session session_;
};

using Names = std::vector<std::string>;

TEST_F(DocumentSession, UpdateReplacesTheListsAndTellsTheWatcherOnlyOnChange) {
  writeDep("a\nb\n");
  EXPECT_TRUE(session_.updateDetectedDependencies(false, true));
  EXPECT_EQ(detected(), (Names{"a.tex", "b.tex"}));

  // The same files in another order: no change, nothing to tell.
  writeDep("b\na\n");
  EXPECT_FALSE(session_.updateDetectedDependencies(false, true));
  EXPECT_EQ(detected(), (Names{"a.tex", "b.tex"}));

  // A failed build that read fewer files keeps the old entries: no change.
  writeDep("a\n");
  EXPECT_FALSE(session_.updateDetectedDependencies(false, false));
  EXPECT_EQ(detected(), (Names{"a.tex", "b.tex"}));

  // A failed build that read a new file adds it to the old ones.
  writeDep("c\n");
  EXPECT_TRUE(session_.updateDetectedDependencies(false, false));
  EXPECT_EQ(detected(), (Names{"c.tex", "a.tex", "b.tex"}));

  // A successful build that read fewer files shrinks the list.
  writeDep("a\n");
  EXPECT_TRUE(session_.updateDetectedDependencies(false, true));
  EXPECT_EQ(detected(), (Names{"a.tex"}));
}

TEST_F(DocumentSession, UpdateWithWatchingOffReplacesWithoutTellingTheWatcher) {
  session_.update([](Settings& s) { s.watch = false; });
  writeDep("a\n");
  EXPECT_FALSE(session_.updateDetectedDependencies(false, true));
  EXPECT_EQ(detected(), (Names{"a.tex"}));
}

TEST_F(DocumentSession, FullBuildRenewsThePreambleList) {
  writeDep("a\n");
  session_.updateDetectedDependencies(false, true);
  writePreambleDep("macros.sty\n");
  // A plain compilation leaves the preamble list alone.
  EXPECT_FALSE(session_.updateDetectedDependencies(false, true));
  EXPECT_TRUE(session_.snapshot().preambleDependencies.empty());
  // A full build reads it: that alone is a change.
  EXPECT_TRUE(session_.updateDetectedDependencies(true, true));
  auto preamble = session_.snapshot().preambleDependencies;
  ASSERT_EQ(preamble.size(), 1u);
  EXPECT_EQ(preamble[0].path, base_ + "macros.sty");
}

TEST_F(DocumentSession, TheFormatCheckKeepsThePreambleListItRead) {
  writeFile(dir_.file("doc.pre"), "\\documentclass{article}\n");
  writePreambleDep("macros.sty\n");
  session_.update([&](Settings& s) {
    s.preambleKind = PreambleKind::External;
    s.preambleFile = base_ + "doc.pre";
    s.formatPath = base_ + "doc-latex.fmt";
  });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(session_.formatFileUpToDate());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(session_.snapshot().preambleDependencies.size(), 1u);
  EXPECT_EQ(session_.snapshot().preambleDependencies[0].path, base_ + "macros.sty");

  // Without a preamble the list is left as it is.
  session_.update([](Settings& s) {
    s.preambleKind = PreambleKind::None;
    s.preambleDependencies.clear();
  });
  testing::internal::CaptureStdout();
  EXPECT_TRUE(session_.formatFileUpToDate());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(session_.snapshot().preambleDependencies.empty());
}

TEST(SessionControlHandler, AbortsWhatRunsAndOtherwiseLetsTheProcessEnd) {
  Session session;
  EXPECT_FALSE(session.consoleCtrlHandler());

  // A child on the main thread, as a tool at the prompt runs.
  const std::string child =
      platform::quoteCommandLineWord(testing_support::testProgram("testchild"));
  int result = 0;
  std::thread foreground([&] {
    result = session.foregroundRunControl().run(child + " --sleep-ms=120000", nullptr,
                                                 FilterMode::Raw);
  });
  ASSERT_TRUE(
      testing_support::eventually([&] { return session.foregroundRunControl().running(); }));
  EXPECT_TRUE(session.consoleCtrlHandler());
  foreground.join();
  EXPECT_EQ(-1, result);
  EXPECT_FALSE(session.consoleCtrlHandler());
}

}  // namespace
