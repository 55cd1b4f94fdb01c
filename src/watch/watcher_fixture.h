#pragma once
// A watcher thread in the test's own process, on a document in a temporary
// directory, with everything it prints captured and a fake build side that
// records the builds it asks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/colours.h"
#include "control/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "watch/dependency_list.h"
#include "watch/watcher.h"

namespace watcher_fixture {

using testing_support::TempDir;
using testing_support::writeFile;
using namespace std::chrono_literals;

/// The build side of the watcher: settings the test sets, and a record of
/// every build asked for.
class FakeBuildSide : public WatcherClient {
public:
  void update(const std::function<void(Settings&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(settings_);
  }
  std::vector<BuildJob> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  Settings watchedSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void requestBuild(BuildJob job) override {
    std::lock_guard<std::mutex> wait(gate);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(job);
  }
  bool formatBuildRunning() override { return formatBuild.load(); }
  /// The TeX search path finds the names in distribution, and nothing else.
  std::vector<bool> findOnSearchPath(const std::vector<std::string>& names, const Settings&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    searchPathQuestions_.push_back(names);
    std::vector<bool> found;
    for (const auto& name : names) {
      found.push_back(std::find(distribution.begin(), distribution.end(), name) != distribution.end());
    }
    return found;
  }
  /// What useChangeNotifications answers: false makes a notification
  /// source that reports nothing.
  bool useChangeNotifications() override { return notifications.load(); }
  std::vector<std::vector<std::string>> searchPathQuestions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return searchPathQuestions_;
  }

  std::atomic<bool> notifications{true};
  /// What formatBuildRunning answers.
  std::atomic<bool> formatBuild{false};
  /// Held by a test, it keeps the watcher inside its next request.
  std::mutex gate;
  /// Names of the TeX distribution; set before the watcher starts.
  std::vector<std::string> distribution;

private:
  std::mutex mutex_;
  Settings settings_;
  std::vector<BuildJob> requests_;
  std::vector<std::vector<std::string>> searchPathQuestions_;
};

using Jobs = std::vector<BuildJob>;

/// A point in the output and in the requests.
struct Mark {
  std::size_t output = 0;
  std::size_t requests = 0;
};

// Everything written to std::cout. It has a lock of its own: reading it
// under the console lock would make the watcher drop the very notes the
// test waits for.
class OutputCapture : public std::streambuf {
public:
  OutputCapture() : saved_(std::cout.rdbuf(this)) {}
  ~OutputCapture() override {
    ConsoleGuard guard(consoleLock());
    std::cout.rdbuf(saved_);
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, std::size_t(n));
    return n;
  }

private:
  std::mutex mutex_;
  std::string text_;
  std::streambuf* saved_;
};

// Rewrites a file in place in one write, so that no half-written state is
// ever seen. On Windows the watcher may hold the file for a moment while it
// takes a digest (it shares reading only): try again then.
inline void editInPlace(const std::string& path, const std::string& contents) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::fstream out(platform::toFsPath(path), std::ios::in | std::ios::out | std::ios::binary);
    if (out) {
      out.write(contents.data(), std::streamsize(contents.size()));
      out.close();
      if (out) return;
    }
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "cannot write " << path;
}

class WatcherThread : public ::testing::Test {
protected:
  void SetUp() override {
    savedDirectory_ = platform::currentDirectory();
    base_ = platform::fromFsPath(platform::toFsPath(dir_.path()).make_preferred()) +
            platform::kPathSeparator;
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    writeFile(dir_.file("doc.tex"), "\\documentclass{article}\n");
    writeFile(dir_.file("extra.tex"), "extra\n");
    writeFile(dir_.file("chap.tex"), "chap\n");
    side_.update([&](Settings& s) {
      s.documentLoaded = true;
      s.watch = true;
      s.autoDependencies = true;
      s.documentDirectory = base_;
      s.documentName = "doc";
      s.documentPath = base_ + "doc.tex";
      s.preambleKind = PreambleKind::None;
      s.auxDirectory = "";
      s.manualDependencies = {makePathEntry(base_, "doc.tex"), makePathEntry(base_, "extra.tex")};
      s.detectedDependencies = {makePathEntry(base_, "chap.tex"), makePathEntry(base_, "gone.tex")};
      s.preambleDependencies.clear();
    });
  }

  void TearDown() override {
    watcher_.stop();
    capture_.reset();
    platform::setCurrentDirectory(savedDirectory_);
  }

  void start() {
    capture_ = std::make_unique<OutputCapture>();
    watcher_.start();
    ASSERT_TRUE(waitFor("-- Watching files for change...", {}));
    waitUntilWatching();
  }

  Mark mark() { return {capture_->text().size(), side_.requests().size()}; }
  std::string since(Mark from) { return capture_->text().substr(from.output); }
  bool waitFor(const std::string& needle, Mark from) {
    for (int i = 0; i < 1200; ++i) {
      if (capture_->text().find(needle, from.output) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  /// The builds asked for since the mark.
  Jobs requestsSince(Mark from) {
    const Jobs all = side_.requests();
    return Jobs(all.begin() + std::ptrdiff_t(std::min(from.requests, all.size())), all.end());
  }
  /// Waits until a build has been asked for since the mark; the builds.
  Jobs waitForRequest(Mark from) {
    for (int i = 0; i < 1200; ++i) {
      if (!requestsSince(from).empty()) return requestsSince(from);
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // Probes with a file nobody depends on until the watcher notes it: its
  // directory watches are in place then. Each probe is a new file, since a
  // file is noted only once until the next build.
  void waitUntilWatching() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      const Mark from = mark();
      const std::string probe = "probe-" + std::to_string(++probes_) + ".txt";
      writeFile(dir_.file(probe), "probe");
      for (int i = 0; i < 10; ++i) {
        if (since(from).find("\"" + probe + "\"") != std::string::npos) return;
        std::this_thread::sleep_for(50ms);
      }
    }
    FAIL() << "the watcher never noted the probe\n" << capture_->text();
  }

  TempDir dir_;
  std::string base_;
  std::string savedDirectory_;
  FakeBuildSide side_;
  Watcher watcher_{side_};
  std::unique_ptr<OutputCapture> capture_;
  int probes_ = 0;
};

}  // namespace watcher_fixture
