#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Event;
using platform::Waitable;
using platform::waitForAny;

namespace {

int waitOn(std::initializer_list<Waitable*> objects, int timeoutMs) {
  std::vector<Waitable*> list(objects);
  return waitForAny(list, timeoutMs);
}

}  // namespace

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(Event::Reset::Manual);
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.wait(0));
  e.set();
  e.set();
  EXPECT_TRUE(e.isSet());
  EXPECT_TRUE(e.isSet());
  EXPECT_TRUE(e.wait(0));
  EXPECT_EQ(waitOn({&e}, 0), 0);
  EXPECT_EQ(waitOn({&e}, -1), 0);
  e.reset();
  EXPECT_FALSE(e.isSet());
  EXPECT_EQ(waitOn({&e}, 0), platform::kWaitTimeout);
  // A reset of a clear event leaves it clear.
  e.reset();
  EXPECT_FALSE(e.wait(10));
}

TEST(Event, AutoResetReleasesOneWaitThenClears) {
  Event e(Event::Reset::Auto);
  e.set();
  e.set();  // setting a set event is not counted
  EXPECT_TRUE(e.isSet());
  EXPECT_FALSE(e.isSet());
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
  e.set();
  EXPECT_EQ(waitOn({&e}, -1), 0);
  EXPECT_EQ(waitOn({&e}, 0), platform::kWaitTimeout);
}

TEST(Event, InitiallySet) {
  Event manual(Event::Reset::Manual, true);
  Event automatic(Event::Reset::Auto, true);
  EXPECT_TRUE(manual.isSet());
  EXPECT_TRUE(manual.isSet());
  EXPECT_TRUE(automatic.isSet());
  EXPECT_FALSE(automatic.isSet());
}

TEST(WaitForAny, LowestSignalledIndexWins) {
  Event a, b, c(Event::Reset::Auto);
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), platform::kWaitTimeout);
  c.set();
  b.set();
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), 1);
  // b is manual: it still wins, and c keeps its signal.
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), 1);
  b.reset();
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), 2);
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), platform::kWaitTimeout);
  a.set();
  c.set();
  EXPECT_EQ(waitOn({&a, &b, &c}, -1), 0);
  // c was not taken by a wait that a won.
  a.reset();
  EXPECT_EQ(waitOn({&a, &b, &c}, 0), 2);
}

TEST(WaitForAny, WakesWhenAnotherThreadSets) {
  Event stop, work(Event::Reset::Auto);
  std::thread setter([&] { work.set(); });
  EXPECT_EQ(waitOn({&stop, &work}, -1), 1);
  setter.join();
  std::thread stopper([&] { stop.set(); });
  EXPECT_EQ(waitOn({&stop, &work}, 60000), 0);
  stopper.join();
}

TEST(WaitForAny, EmptyListFails) {
  EXPECT_EQ(waitForAny({}, 0), platform::kWaitFailed);
}

// Several threads wait on one auto-reset event: one set releases exactly
// one of them; the others lose the race and go on waiting until stopped.
TEST(WaitForAny, AutoResetReleasesExactlyOneOfManyWaiters) {
  Event work(Event::Reset::Auto), stop;
  constexpr int kWaiters = 6;
  std::atomic<int> gotWork{0}, gotStop{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      int r = waitOn({&work, &stop}, 60000);
      if (r == 0) ++gotWork;
      if (r == 1) ++gotStop;
    });
  }
  work.set();
  // Wait (generously) until the one released waiter has counted itself.
  for (int i = 0; i < 6000 && gotWork.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(gotWork.load(), 1);
  EXPECT_EQ(gotStop.load(), kWaiters - 1);
  EXPECT_FALSE(work.isSet());
}
