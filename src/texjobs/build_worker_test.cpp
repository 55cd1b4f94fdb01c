// The build worker's rules with a fake on the side it builds for: the
// "engine" is the project's test child run under the worker's run control,
// so that aborts end real processes on either backend.

#include "texjobs/build_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

struct Ended {
  BuildJob job;
  int result;
  bool operator==(const Ended&) const = default;
};

void PrintTo(const Ended& e, std::ostream* os) {
  *os << "{job " << static_cast<int>(e.job) << ", result " << e.result << "}";
}

/// Hands every build the same settings and runs the test child for it,
/// with the arguments queued for that build ("--exit=0" when none are).
class FakeBuildSide : public BuildClient {
public:
  Settings settings;

  void queue(const std::string& childArguments) {
    std::lock_guard<std::mutex> lock(mutex_);
    arguments_.push_back(childArguments);
  }
  /// Called at the start of runJob, on the worker thread.
  std::function<void(BuildJob)> onRun;

  std::vector<BuildJob> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<Ended> ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

  Settings settingsForBuild() override { return settings; }
  int runJob(RunControl& runControl, BuildJob job, const Settings&) override {
    std::string arguments = "--exit=0";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_.push_back(job);
      if (!arguments_.empty()) {
        arguments = arguments_.front();
        arguments_.pop_front();
      }
    }
    if (onRun) onRun(job);
    const std::string child = platform::quoteCommandLineWord(testing_support::testProgram("testchild"));
    return runControl.run(child + " " + arguments, nullptr, FilterMode::Raw);
  }
  void buildFinished(BuildJob job, int result, const Settings&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back({job, result});
  }

private:
  std::mutex mutex_;
  std::deque<std::string> arguments_;
  std::vector<BuildJob> started_;
  std::vector<Ended> ended_;
};

const char* const kForever = "--sleep-ms=120000";

class BuildWorkerTest : public ::testing::Test {
protected:
  // Waits until the build under way has started its child.
  bool childRuns() {
    return testing_support::eventually([&] { return worker_.runControl().running(); });
  }

  FakeBuildSide side_;
  BuildWorker worker_{side_};
};

TEST_F(BuildWorkerTest, StartsFromTwoThreadsAndWaitsWhileTheWorkerIsReplaced) {
  std::atomic<int> started{0};
  auto starter = [&] {
    for (int i = 0; i < 4; ++i)
      if (worker_.start(BuildJob::Compile)) ++started;
  };
  std::thread watcherLike(starter);
  std::thread promptLike(starter);
  // Another thread waits meanwhile, as the prompt does before its next line.
  std::thread waiter([&] {
    for (int i = 0; i < 8; ++i) worker_.wait();
  });
  watcherLike.join();
  promptLike.join();
  waiter.join();
  worker_.wait();
  EXPECT_FALSE(worker_.running());
  ASSERT_NE(nullptr, worker_.thread());
  EXPECT_TRUE(worker_.thread()->hasEnded());
  worker_.stop();
  EXPECT_EQ(nullptr, worker_.thread());
  EXPECT_EQ(8, started.load());
  // Every build ran to its end, one after another.
  EXPECT_EQ(8u, side_.ended().size());
}

TEST_F(BuildWorkerTest, NothingToBuildStartsNothing) {
  EXPECT_FALSE(worker_.start(BuildJob::None));
  EXPECT_EQ(nullptr, worker_.thread());
  EXPECT_TRUE(side_.started().empty());
}

TEST_F(BuildWorkerTest, AStartAbortsTheBuildUnderWayAndWaitsForIt) {
  side_.queue(kForever);
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  auto first = worker_.thread();
  ASSERT_TRUE(childRuns());
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  // The first build has ended, aborted, before the second one began.
  EXPECT_TRUE(first->hasEnded());
  EXPECT_NE(first, worker_.thread());
  worker_.wait();
  EXPECT_EQ((std::vector<Ended>{{BuildJob::Compile, -1}, {BuildJob::Compile, 0}}), side_.ended());
}

TEST_F(BuildWorkerTest, AnAbortedFormatBuildIsMadeAgainByTheBuildThatReplacesIt) {
  const struct {
    BuildJob first;
    bool abortFirst;
    BuildJob second;
    BuildJob secondRuns;
  } cases[] = {
      {BuildJob::FullCompile, true, BuildJob::Compile, BuildJob::FullCompile},
      {BuildJob::FullCompile, false, BuildJob::Compile, BuildJob::Compile},
      {BuildJob::Compile, true, BuildJob::Compile, BuildJob::Compile},
      {BuildJob::Compile, true, BuildJob::FullCompile, BuildJob::FullCompile},
  };
  for (const auto& c : cases) {
    FakeBuildSide side;
    BuildWorker worker(side);
    side.queue(c.abortFirst ? kForever : "--exit=0");
    ASSERT_TRUE(worker.start(c.first));
    if (c.abortFirst)
      ASSERT_TRUE(testing_support::eventually([&] { return worker.runControl().running(); }));
    else
      worker.wait();
    ASSERT_TRUE(worker.start(c.second));
    worker.wait();
    EXPECT_EQ((std::vector<BuildJob>{c.first, c.secondRuns}), side.started())
        << static_cast<int>(c.first) << (c.abortFirst ? " aborted, then " : " ended, then ")
        << static_cast<int>(c.second);
  }
}

TEST_F(BuildWorkerTest, StopAbortsTheBuildAndForgetsTheWorker) {
  side_.queue(kForever);
  ASSERT_TRUE(worker_.start(BuildJob::FullCompile));
  ASSERT_TRUE(childRuns());
  EXPECT_TRUE(worker_.running());
  worker_.stop();
  EXPECT_FALSE(worker_.running());
  EXPECT_EQ(nullptr, worker_.thread());
  EXPECT_EQ((std::vector<Ended>{{BuildJob::FullCompile, -1}}), side_.ended());
  // Stopping with nothing under way does nothing.
  worker_.stop();
  EXPECT_EQ(1u, side_.ended().size());
}

TEST_F(BuildWorkerTest, AnAbortEndsTheChildAndTheWorkerGoesOn) {
  side_.queue(kForever);
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  ASSERT_TRUE(childRuns());
  worker_.abort();
  worker_.wait();
  EXPECT_EQ((std::vector<Ended>{{BuildJob::Compile, -1}}), side_.ended());
  // The abort was used up: the next build runs.
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  worker_.wait();
  EXPECT_EQ(0, side_.ended().back().result);
}

TEST_F(BuildWorkerTest, AnAbortedCompilationGetsTheLastGoodAuxiliaryFilesBack) {
  TempDir dir;
  const std::string sep(1, platform::kPathSeparator);
  side_.settings.documentDirectory = dir.path() + sep;
  side_.settings.documentName = "doc";
  side_.settings.auxDirectory = "TeXAux";
  const std::string aux = dir.file("TeXAux/doc.aux");
  // The document's .aux names the chapters' own .aux files as LaTeX's
  // \include writes them; one of them would lie outside the auxiliary
  // directory and is left alone.
  const std::string goodAux =
      "\\relax\n\\@input{chapters/one.aux}\n\\@input{intro.aux}\n\\@input{../outside.aux}\n";
  const std::vector<std::string> rewritten = {
      aux,
      dir.file("TeXAux/doc.out"),
      dir.file("TeXAux/doc.toc"),
      dir.file("TeXAux/doc.lof"),
      dir.file("TeXAux/doc.lot"),
      dir.file("TeXAux/doc.idx"),
      dir.file("TeXAux/chapters/one.aux"),
      dir.file("TeXAux/intro.aux"),
  };
  const std::string outside = dir.file("outside.aux");
  auto writeGood = [&] {
    writeFile(aux, goodAux);
    for (std::size_t i = 1; i < rewritten.size(); ++i) writeFile(rewritten[i], "good " + rewritten[i]);
    writeFile(outside, "outside");
  };
  auto good = [&](const std::string& file) {
    return file == aux ? goodAux : "good " + file;
  };
  // The engine opens (and so truncates) every one of them, then never
  // ends.
  side_.onRun = [&](BuildJob) {
    for (const auto& f : rewritten) writeFile(f, "");
    writeFile(outside, "");
  };
  // A format build compiles as well, and is aborted the same way.
  for (BuildJob job : {BuildJob::Compile, BuildJob::FullCompile}) {
    SCOPED_TRACE(static_cast<int>(job));
    writeGood();
    side_.queue(kForever);
    ASSERT_TRUE(worker_.start(job));
    ASSERT_TRUE(childRuns());
    worker_.stop();
    for (const auto& f : rewritten) EXPECT_EQ(good(f), readFile(f)) << f;
    EXPECT_EQ("", readFile(outside));
    EXPECT_FALSE(platform::pathExists(outside + ".bak"));
  }

  // A build that ends by itself keeps what it wrote.
  writeGood();
  side_.onRun = [&](BuildJob) {
    writeFile(aux, "new aux\n");
    writeFile(rewritten[2], "new toc\n");
  };
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  worker_.wait();
  EXPECT_EQ("new aux\n", readFile(aux));
  EXPECT_EQ("new toc\n", readFile(rewritten[2]));

  // One whose .aux is gone afterwards gets them all back as well.
  writeGood();
  side_.onRun = [&](BuildJob) {
    std::filesystem::remove(platform::toFsPath(aux));
    writeFile(rewritten[2], "");
  };
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  worker_.wait();
  EXPECT_EQ(goodAux, readFile(aux));
  EXPECT_EQ(good(rewritten[2]), readFile(rewritten[2]));
}

}  // namespace
