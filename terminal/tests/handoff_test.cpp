// The hand-off of the device callbacks to the GUI thread: events pushed from
// several threads are taken in push order, none lost, and a wake-up is asked
// for only when a push finds the queue empty.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "terminal/callback_queue.h"

namespace {

using terminal::CallbackQueue;
using terminal::KeypadEvent;

TEST(CallbackQueue, TakesInPushOrderAndWakesOnlyWhenEmpty) {
  int wakes = 0;
  CallbackQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.Take().empty());
  queue.Push({KeypadEvent::Arrival, 3});
  queue.Push({KeypadEvent::Removal, 3});
  queue.Push({KeypadEvent::Arrival, 4});
  EXPECT_EQ(wakes, 1);
  const std::vector<KeypadEvent> got = queue.Take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, KeypadEvent::Arrival);
  EXPECT_EQ(got[1].kind, KeypadEvent::Removal);
  EXPECT_EQ(got[2].porta, 4);
  EXPECT_TRUE(queue.Take().empty());
  queue.Push({KeypadEvent::Removal, -1});
  EXPECT_EQ(wakes, 2);
}

TEST(CallbackQueue, ManyThreadsPushWhileOneTakes) {
  constexpr int kThreads = 4, kPerThread = 5000;
  std::atomic<int> wakes{0};
  CallbackQueue queue([&] { wakes.fetch_add(1); });
  std::atomic<bool> done{false};
  std::vector<KeypadEvent> taken;
  std::thread consumer([&] {
    while (!done.load()) {
      for (const KeypadEvent& e : queue.Take()) taken.push_back(e);
      std::this_thread::yield();
    }
    for (const KeypadEvent& e : queue.Take()) taken.push_back(e);
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&queue, t] {
      // porta = thread * kPerThread + sequence, to check each thread's order
      for (int i = 0; i < kPerThread; ++i)
        queue.Push({i % 2 ? KeypadEvent::Removal : KeypadEvent::Arrival, t * kPerThread + i});
    });
  for (std::thread& p : producers) p.join();
  done.store(true);
  consumer.join();

  ASSERT_EQ(taken.size(), static_cast<size_t>(kThreads * kPerThread));
  std::map<int, int> next;
  for (const KeypadEvent& e : taken) {
    const int t = e.porta / kPerThread, i = e.porta % kPerThread;
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    EXPECT_EQ(e.kind, i % 2 ? KeypadEvent::Removal : KeypadEvent::Arrival);
  }
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), kThreads * kPerThread);
}

}  // namespace
