/*
 * Takes the event channel through its whole life: events enter through senders that can be cloned,
 * leave through the receiver in order, and a failed receive tells an empty queue from a closed
 * one. The tests end a sender or receiver early by moving it into a variable whose block closes at
 * once, so each later check sees a known set of live ends.
 */
#include "tesk_net/bus.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using tesk_net::bus::channel;
using tesk_net::bus::NetEvent;
using tesk_net::bus::TryRecvError;
using tesk_core::LinkState;

namespace {

// The alternative is tested first because std::get would throw if the result held an event.
bool is_error(const std::variant<NetEvent, TryRecvError>& r, TryRecvError e) {
  return std::holds_alternative<TryRecvError>(r) && std::get<TryRecvError>(r) == e;
}

}  // namespace

// Default payloads are enough, as only each alternative's position counts; inserting one in the
// middle would shift the later indexes.
TEST(Bus, VariantOrderIsTheContract) {
  EXPECT_EQ(NetEvent(NetEvent::Health{}).value.index(), 0u);
  EXPECT_EQ(NetEvent(NetEvent::Eew{}).value.index(), 1u);
  EXPECT_EQ(NetEvent(NetEvent::Record{}).value.index(), 2u);
  EXPECT_EQ(NetEvent(NetEvent::Stations{}).value.index(), 3u);
  EXPECT_EQ(NetEvent(NetEvent::StationClock{}).value.index(), 4u);
  EXPECT_EQ(NetEvent(NetEvent::Tsunami{}).value.index(), 5u);
  EXPECT_EQ(NetEvent(NetEvent::Volcano{}).value.index(), 6u);
  EXPECT_EQ(NetEvent(NetEvent::Typhoons{}).value.index(), 7u);
}

TEST(Bus, FifoThenEmptyThenClosedAfterLastSender) {
  auto [tx, rx] = channel();
  {
    auto tx2 = tx.clone();
    EXPECT_TRUE(tx.send(NetEvent::Health{"wolfx", LinkState::Connecting}));
    tesk_net::bus::emit_health(tx2, "wolfx", LinkState::Connected);
  }
  auto first = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<NetEvent>(first));
  EXPECT_EQ(std::get<NetEvent>(first).get_if<NetEvent::Health>()->state, LinkState::Connecting);
  auto second = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<NetEvent>(second));
  EXPECT_EQ(std::get<NetEvent>(second).get_if<NetEvent::Health>()->state, LinkState::Connected);
  // tx2 ended with its block but tx is still alive, so the drained queue reads Empty; it becomes
  // Closed once tx goes too.
  EXPECT_TRUE(is_error(rx.try_recv(), TryRecvError::Empty));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(is_error(rx.try_recv(), TryRecvError::Closed));
}

TEST(Bus, QueuedEventsOutliveSendersButNotTheReceiver) {
  auto [tx, rx] = channel();
  tx.send(NetEvent::Health{"p2pquake", LinkState::Failed});
  { auto gone = std::move(tx); }
  EXPECT_TRUE(std::holds_alternative<NetEvent>(rx.try_recv()));
  EXPECT_TRUE(is_error(rx.try_recv(), TryRecvError::Closed));

  auto [tx2, rx2] = channel();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(NetEvent::Health{"fssn", LinkState::Connected}));
}

TEST(Bus, ManyProducersLoseNothingAndKeepPerSenderOrder) {
  auto [tx, rx] = channel();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The clone is made on this thread before the new one starts, so moving the original away
    // below cannot close the channel early.
    threads.emplace_back([sender = tx.clone(), t] {
      for (int i = 0; i < kPerThread; ++i) {
        tesk_core::EewReport r;
        r.serial = static_cast<std::uint32_t>(i);
        r.event_id = std::to_string(t);
        sender.send(NetEvent::Eew{std::move(r)});
      }
    });
  }
  { auto gone = std::move(tx); }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (true) {
    auto r = rx.recv_for(1000);
    // Closed needs every thread's clone gone and the queue drained; a wait that times out fails
    // the next assertion instead.
    if (is_error(r, TryRecvError::Closed)) break;
    ASSERT_TRUE(std::holds_alternative<NetEvent>(r));
    const auto& report = std::get<NetEvent>(r).get_if<NetEvent::Eew>()->report;
    const int t = std::stoi(report.event_id);
    // Threads may interleave freely, but each one's serials must count up by one: after 0 and 1
    // from thread 2, next[2] is 2, so a lost, repeated or swapped event shows.
    EXPECT_EQ(report.serial, static_cast<std::uint32_t>(next[t]));
    ++next[t];
    ++received;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(received, kThreads * kPerThread);
}
