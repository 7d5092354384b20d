/*
 * Checks a channel between two threads in its bounded and unbounded forms: waiting for room,
 * closing from either end, polling, timed receive and batches. Where a test needs a second thread,
 * that thread sends while the test's own thread receives or closes. The receiving loops end only
 * once the sending side has closed and the queue is empty, so close_tx has to come before or
 * during them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/channel.h"

namespace tesk {
namespace {

TEST(Channel, BoundedSenderWaitsForRoom) {
  Channel<int> ch(2);
  std::atomic<int> sent{0};
  std::thread tx([&] {
    for (int k = 0; k < 5; ++k) {
      ch.send(k);
      ++sent;
    }
    ch.close_tx();
  });
  // The sender cannot get further than the capacity ahead of the receiver.
  while (sent.load() < 2) std::this_thread::yield();
  // Gives a third send time to slip through; sent is raised only after send returns, so it must
  // stay at 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sent.load(), 2);
  std::vector<int> got;
  while (auto v = ch.recv()) got.push_back(*v);
  tx.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(ch.drained());
}

TEST(Channel, UnboundedNeverWaits) {
  Unbounded<std::string> ch;
  for (int k = 0; k < 10000; ++k) ASSERT_TRUE(ch.send(std::to_string(k)));
  EXPECT_EQ(ch.try_recv(), "0");
  ch.close_tx();
  // Counts the "0" that try_recv has already taken.
  size_t n = 1;
  while (ch.recv()) ++n;
  EXPECT_EQ(n, 10000u);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, ClosedReceiverReleasesAWaitingSender) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  std::atomic<bool> result{true};
  std::thread tx([&] { result = ch.send(2); });  // waits: the channel is full
  // Makes it likely that the sender is already waiting; if close_rx comes first, send(2) must fail
  // all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ch.close_rx();
  tx.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(Channel, NonBlockingAndTimedReceive) {
  Unbounded<int> ch;
  EXPECT_EQ(ch.try_recv(), std::nullopt);
  EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(1)), std::nullopt);
  // Empty is not enough for drained: the sending side is still open.
  EXPECT_FALSE(ch.drained());
  std::thread tx([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ch.send(7);
  });
  EXPECT_EQ(ch.recv_for(std::chrono::seconds(30)), 7);
  tx.join();
  ch.close_tx();
  EXPECT_TRUE(ch.drained());
}

TEST(Channel, WholeBatchesInAndOut) {
  Unbounded<int> ch;
  std::vector<int> batch{1, 2, 3};
  EXPECT_TRUE(ch.send_all(batch));
  EXPECT_TRUE(batch.empty());
  ch.send(4);
  // The leading 0 shows that try_recv_all appends and leaves earlier elements alone.
  std::vector<int> got{0};
  EXPECT_EQ(ch.try_recv_all(got), 4u);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ch.try_recv_all(got), 0u);

  // A bounded channel takes a batch larger than its room as the receiver makes room.
  Channel<int> small(2);
  std::thread tx([&] {
    std::vector<int> b{5, 6, 7, 8, 9};
    small.send_all(b);
    small.close_tx();
  });
  std::vector<int> out;
  while (auto v = small.recv()) out.push_back(*v);
  tx.join();
  EXPECT_EQ(out, (std::vector<int>{5, 6, 7, 8, 9}));

  // Once the receiver has gone a batch fails and is dropped.
  Unbounded<int> gone;
  gone.close_rx();
  std::vector<int> late{1, 2};
  EXPECT_FALSE(gone.send_all(late));
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(gone.try_recv_all(got), 0u);
}

}  // namespace
}  // namespace tesk
