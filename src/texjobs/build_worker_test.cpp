// The build worker's rules with a fake on the side it builds for: the
// "engine" is the project's test child run under the worker's run control,
// so that aborts end real processes on either backend.

#include "texjobs/build_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdsplit.h"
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

TEST_F(BuildWorkerTest, AnAbortedCompilationGetsTheLastGoodAuxAndOutBack) {
  TempDir dir;
  const std::string sep(1, platform::kPathSeparator);
  side_.settings.documentDirectory = dir.path() + sep;
  side_.settings.documentName = "doc";
  side_.settings.auxDirectory = "TeXAux";
  const std::string aux = dir.file("TeXAux/doc.aux");
  const std::string out = dir.file("TeXAux/doc.out");
  writeFile(aux, "good aux\n");
  writeFile(out, "good out\n");
  // The engine opens (and so truncates) both files, then never ends.
  side_.onRun = [&](BuildJob) {
    writeFile(aux, "");
    writeFile(out, "");
  };
  side_.queue(kForever);
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  ASSERT_TRUE(childRuns());
  worker_.stop();
  EXPECT_EQ("good aux\n", readFile(aux));
  EXPECT_EQ("good out\n", readFile(out));

  // A build that ends by itself keeps what it wrote.
  side_.onRun = [&](BuildJob) { writeFile(aux, "new aux\n"); };
  ASSERT_TRUE(worker_.start(BuildJob::Compile));
  worker_.wait();
  EXPECT_EQ("new aux\n", readFile(aux));

  // A format build makes no backups and restores nothing.
  side_.onRun = [&](BuildJob) { writeFile(aux, ""); };
  side_.queue(kForever);
  ASSERT_TRUE(worker_.start(BuildJob::FullCompile));
  ASSERT_TRUE(childRuns());
  worker_.stop();
  EXPECT_EQ("", readFile(aux));
}

}  // namespace
