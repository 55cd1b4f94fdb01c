// The build worker's bookkeeping: starts from two threads at once, and
// waits that stay valid while the worker is replaced.

#include "texjobs/build.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "control/settings.h"
#include "platform/system.h"
#include "testsupport/support.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(BuildWorkerTest, StartsFromTwoThreadsAndWaitsWhileTheWorkerIsReplaced) {
  TempDir dir;
  const Settings saved = settingsSnapshot();
  const std::string savedCwd = platform::currentDirectory();
  ASSERT_TRUE(platform::setCurrentDirectory(dir.path()));
  const std::string sep(1, platform::kPathSeparator);
  writeFile(dir.file("doc.tex"), "\\documentclass{article}\\begin{document}x\\end{document}\n");
  updateSettings([&](Settings& s) {
    s.documentLoaded = true;
    s.documentDirectory = dir.path() + sep;
    s.documentName = "doc";
    s.documentPath = dir.path() + sep + "doc.tex";
    s.preambleKind = PreambleKind::None;
    s.autoDependencies = false;
    s.afterJob = AfterJob::Rest;
  });

  testing::internal::CaptureStdout();
  std::atomic<int> started{0};
  auto starter = [&] {
    for (int i = 0; i < 4; ++i)
      if (startBuild(BuildJob::Compile)) ++started;
  };
  std::thread watcherLike(starter);
  std::thread promptLike(starter);
  // Another thread waits meanwhile, as the prompt does before its next line.
  std::thread waiter([] {
    for (int i = 0; i < 8; ++i) waitForBuildWorker();
  });
  watcherLike.join();
  promptLike.join();
  waiter.join();
  waitForBuildWorker();
  EXPECT_FALSE(buildWorkerRunning());
  ASSERT_NE(nullptr, buildWorker());
  EXPECT_TRUE(buildWorker()->hasEnded());
  stopBuildWorker();
  EXPECT_EQ(nullptr, buildWorker());
  const std::string out = testing_support::stripEscapes(testing::internal::GetCapturedStdout());
  EXPECT_EQ(8, started.load());
  // Every worker gave the prompt back when the console was free.
  EXPECT_NE(std::string::npos, out.find("kiln>")) << out;

  platform::setCurrentDirectory(savedCwd);
  updateSettings([&](Settings& s) { s = saved; });
}

}  // namespace
