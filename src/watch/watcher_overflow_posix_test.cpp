// When the system's notification queue overflows, the records are lost:
// the watcher then compares every digest, so an edit whose notification
// was dropped still builds.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "watch/watcher_fixture.h"

namespace {

using namespace watcher_fixture;

// Sees the watcher open and close a file for reading: its digest is taken.
class ReadWatch {
public:
  explicit ReadWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() { ::close(fd_); }
  bool wait() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
  }

private:
  int fd_;
};

std::size_t queueLimit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 0;
  in >> limit;
  return limit;
}

TEST_F(WatcherThread, LostNotificationsMakeEveryDigestBeCompared) {
  std::size_t limit = queueLimit();
  if (limit == 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
  start();

  Mark from = mark();
  {
    // With the build side held, the build the chapter's change asks for
    // waits for it, and nobody reads the notifications meanwhile.
    std::lock_guard<std::mutex> hold(side_.gate);
    ReadWatch digestTaken(dir_.file("chap.tex"));
    editInPlace(dir_.file("chap.tex"), "chap, edited\n");
    ASSERT_TRUE(digestTaken.wait());
    // Two files written in turn (repeats of one event are merged) until
    // the queue has overflowed; the edit after that has no record of its own.
    writeFile(dir_.file("flood-a.txt"), "a");
    writeFile(dir_.file("flood-b.txt"), "b");
    for (std::size_t i = 0; i < limit + 1000; ++i) {
      editInPlace(dir_.file(i % 2 ? "flood-a.txt" : "flood-b.txt"), "x");
    }
    editInPlace(dir_.file("extra.tex"), "extra, edited while the records were lost\n");
  }
  ASSERT_TRUE(waitFor("+ \"extra.tex\" changed (dependency file).\n", from)) << since(from).substr(0, 2000);
  // The chapter's compilation, then the one the lost edit asks for.
  EXPECT_TRUE(testing_support::eventually([&] { return requestsSince(from).size() >= 2; }));
}

}  // namespace
