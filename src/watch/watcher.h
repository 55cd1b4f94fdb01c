#pragma once
// The watcher thread: change notifications on every directory the document
// depends on, digests to tell real edits, and the builds they ask for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/settings.h"
#include "watch/dependency_places.h"
#include "platform/event.h"
#include "platform/thread.h"

/// What the watcher needs from the side it watches for. Called on the
/// watcher thread.
class WatcherClient {
public:
  virtual ~WatcherClient() = default;
  /// The settings to watch by, taken anew at every (re)start of the lists.
  virtual Settings watchedSettings() = 0;
  /// A change asks for job (never BuildJob::None).
  virtual void requestBuild(BuildJob job) = 0;
  /// True while the format file is being built: a change that asks only
  /// for a compilation is then dropped.
  virtual bool formatBuildRunning() = 0;
  /// For each name (relative to the document directory), whether the TeX
  /// search path finds it: such a file belongs to the distribution. Asked
  /// once for a name. By default kpsewhich is asked.
  virtual std::vector<bool> findOnSearchPath(const std::vector<std::string>& names,
                                             const Settings& s);
  /// Whether the directories get change notifications. A test turns them
  /// off to see what polling alone does.
  virtual bool useChangeNotifications() { return true; }
};

/// Owns the watcher thread, its stop event and the dependency change event
/// that makes it read its lists again.
class Watcher {
public:
  explicit Watcher(WatcherClient& client);
  /// Stops the thread.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  /// Stops a running watcher, sets the title "monitoring", then starts a
  /// new one.
  void start();
  /// Signals the stop event, waits until the watcher has ended and lets
  /// go of it. The stop event stays set until the next start.
  void stop();
  /// True while a watcher thread runs.
  bool running() const;
  /// From any thread: the lists changed; a running watcher reads them
  /// again.
  void dependenciesChanged();
  /// Takes what every watched file holds now, for the next start(): the
  /// load calls it before its build, so that an edit made while that build
  /// runs is seen once the watcher starts. A file that only the build
  /// names counts as edited when it was written after this call. Call it
  /// while no watcher runs.
  void rememberSources();
  /// From any thread: a format run found the end of the internal preamble
  /// of the document at documentPath elsewhere than before, at byte offset
  /// length; read is what it read of the main file up to there, when the
  /// file did not change meanwhile. A running watcher digests that as the
  /// preamble at once, a stopped one at its next start; a format run whose
  /// reading is not known counts as an edit of the preamble.
  void preambleEndMoved(const std::string& documentPath, int32_t length,
                        std::optional<std::string> read);
  /// Where a format run found the end of the internal preamble.
  struct MovedPreambleEnd {
    std::string documentPath;
    int32_t length = 0;
    std::optional<std::string> read;
  };
  /// From any thread: a build is about to start. Notes about files that
  /// are no dependency, printed once until then, may be printed again.
  void buildStarting();
  /// What a watch run knew of each file when it ended.
  struct Known;
  /// The watcher started last (nullptr after stop). Its exit code: 0
  /// stopped, 1 no document, 2 the external preamble cannot be opened.
  std::shared_ptr<platform::Thread> thread() const { return slot_.get(); }
  /// How many times the watched files were polled, since this object was
  /// made.
  uint64_t pollRounds() const { return pollRounds_.load(); }
  /// The interval of polling, for the next start (500 ms unless set).
  void setPollInterval(std::chrono::milliseconds interval) { pollIntervalMs_ = interval.count(); }

private:
  int main();
  std::optional<MovedPreambleEnd> takeMovedPreambleEnd();

  WatcherClient& client_;
  platform::Event stopEvent_{platform::Event::Reset::Manual};
  platform::Event dependencyChangeEvent_{platform::Event::Reset::Manual};
  // Set with a moved end of the preamble, which is kept until a watch run
  // takes it.
  platform::Event preambleEndEvent_{platform::Event::Reset::Manual};
  std::mutex preambleEndMutex_;
  std::optional<MovedPreambleEnd> movedPreambleEnd_;
  platform::ThreadSlot slot_;
  std::atomic<uint64_t> buildsStarted_{0};
  std::atomic<uint64_t> pollRounds_{0};
  std::atomic<int64_t> pollIntervalMs_{500};
  // Used by the watcher thread only; kept across its restarts.
  DependencyPlaces places_;
  // Taken by rememberSources, used by the next start.
  std::mutex sourcesMutex_;
  std::unique_ptr<Known> sources_;
};
