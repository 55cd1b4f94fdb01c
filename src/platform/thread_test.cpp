#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Event;
using platform::Thread;
using platform::Waitable;

TEST(Thread, EndedTestAndExitCode) {
  Event go;
  auto t = Thread::start([&] {
    go.wait();
    return 42;
  });
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->hasEnded());
  EXPECT_FALSE(t->isCurrentThread());
  Waitable* ended[] = {&t->endedEvent()};
  EXPECT_EQ(platform::waitForAny(ended, 0), platform::kWaitTimeout);
  go.set();
  EXPECT_EQ(t->join(), 42);
  EXPECT_TRUE(t->hasEnded());
  EXPECT_EQ(t->exitCode(), 42);
  // The ended event stays set, and join can be called again.
  EXPECT_EQ(platform::waitForAny(ended, 0), 0);
  EXPECT_EQ(platform::waitForAny(ended, 0), 0);
  EXPECT_EQ(t->join(), 42);
}

TEST(Thread, WaitingOnTheEndedEventShowsTheExitCode) {
  auto t = Thread::start([] { return 7; });
  ASSERT_NE(t, nullptr);
  Waitable* ended[] = {&t->endedEvent()};
  ASSERT_EQ(platform::waitForAny(ended, -1), 0);
  EXPECT_TRUE(t->hasEnded());
  EXPECT_EQ(t->exitCode(), 7);
}

TEST(Thread, JoinFromSeveralThreadsAtOnce) {
  Event go;
  auto t = Thread::start([&] {
    go.wait();
    return 5;
  });
  ASSERT_NE(t, nullptr);
  std::atomic<int> sum{0};
  std::vector<std::thread> joiners;
  for (int i = 0; i < 4; ++i)
    joiners.emplace_back([t, &sum] { sum += t->join(); });
  go.set();
  for (auto& j : joiners) j.join();
  EXPECT_EQ(sum.load(), 20);
}

TEST(Thread, IsCurrentThreadInsideTheBody) {
  std::shared_ptr<Thread> t;
  Event published;
  std::atomic<bool> inside{false};
  t = Thread::start([&] {
    published.wait();
    inside = t->isCurrentThread();
    return 0;
  });
  ASSERT_NE(t, nullptr);
  published.set();
  t->join();
  EXPECT_TRUE(inside.load());
  EXPECT_FALSE(t->isCurrentThread());
}

TEST(Thread, DestructorWaitsForTheBody) {
  std::atomic<bool> finished{false};
  {
    auto t = Thread::start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
      return 0;
    });
    ASSERT_NE(t, nullptr);
  }
  EXPECT_TRUE(finished.load());
}

// The body drops the last owner itself: the thread must neither join
// itself nor touch a destroyed object.
TEST(Thread, LastOwnerReleasedInsideTheBody) {
  auto holder = std::make_shared<std::shared_ptr<Thread>>();
  // Shared with the body: once detached, it may still be setting `done`
  // when the test ends.
  auto published = std::make_shared<Event>(), done = std::make_shared<Event>();
  auto t = Thread::start([holder, published, done] {
    published->wait();
    holder->reset();
    done->set();
    return 3;
  });
  ASSERT_NE(t, nullptr);
  *holder = t;
  t.reset();
  published->set();
  EXPECT_TRUE(done->wait(60000));
}

TEST(Thread, EmptyBodyEndsWithZero) {
  auto t = Thread::start(std::function<int()>());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->join(), 0);
}

// A wait on the slot lasts through a replacement: it ends with the thread
// that is in the slot once the first one has ended.
TEST(ThreadSlot, AWaitFollowsTheThreadThatReplacesTheFirst) {
  platform::ThreadSlot slot;
  EXPECT_FALSE(slot.running());
  slot.waitForEnd();  // an empty slot: nothing to wait for

  Event goFirst, goSecond;
  std::atomic<bool> secondEnded{false};
  slot.replace(Thread::start([&] {
    goFirst.wait();
    return 1;
  }));
  EXPECT_TRUE(slot.running());
  std::atomic<bool> sawSecondEnded{false};
  std::thread waiter([&] {
    slot.waitForEnd();
    sawSecondEnded = secondEnded.load();
  });
  auto first = slot.get();
  slot.replace(Thread::start([&] {
    goSecond.wait();
    secondEnded = true;
    return 2;
  }));
  goFirst.set();
  EXPECT_EQ(first->join(), 1);
  goSecond.set();
  waiter.join();
  EXPECT_TRUE(sawSecondEnded.load());
  EXPECT_FALSE(slot.running());

  // On the slot's own thread the wait returns at once.
  slot.replace(Thread::start([&] {
    slot.waitForEnd();
    return 3;
  }));
  EXPECT_EQ(slot.get()->join(), 3);
  slot.replace(nullptr);
  EXPECT_EQ(nullptr, slot.get());
}
