/*
 * Carries network events from many senders to a receiver through a queue of no fixed size. Both
 * ends share one ChannelState, whose mutex guards the queue, the count of live senders and the
 * flag that the receiver is alive. Sending fails once the receiver is gone; receiving reports
 * Closed once the queue is empty and the last sender has been released.
 */
#include "tesk_net/bus.hpp"

#include <chrono>

namespace tesk_net::bus {

EventSender::EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

EventSender::EventSender(const EventSender& other) : EventSender(other.state_) {}

EventSender& EventSender::operator=(const EventSender& other) {
  if (this != &other) {
    // The copy raises the count first, and moving it in then releases the old channel, so sharing
    // one channel never drops its count to zero on the way.
    EventSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

void EventSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // A moved-from sender has a null state and returned above, so each counted sender is
    // subtracted once.
    --state_->senders;
  }
  // Wake a waiting receiver so it can report Closed.
  state_->changed.notify_all();
  state_.reset();
}

bool EventSender::send(NetEvent event) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(event));
  }
  state_->changed.notify_one();
  return true;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!state_) return;
  std::deque<NetEvent> discarded;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    // The unread events are swapped out under the lock but destroyed when the function returns, so
    // no sender waits while they are freed.
    discarded.swap(state_->queue);
  }
  state_.reset();
}

std::variant<NetEvent, TryRecvError> EventReceiver::try_recv() {
  if (!state_) return TryRecvError::Closed;
  std::lock_guard lock(state_->mutex);
  // The queue is looked at before the sender count: with two events left and no sender, two calls
  // return events and the third returns Closed.
  if (!state_->queue.empty()) {
    NetEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    return event;
  }
  return state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty;
}

std::variant<NetEvent, TryRecvError> EventReceiver::recv_for(std::int64_t timeout_ms) {
  if (!state_) return TryRecvError::Closed;
  std::unique_lock lock(state_->mutex);
  // The condition is tested before sleeping and after each wake-up, so an event already queued
  // returns at once and a spurious wake-up does not end the wait.
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (!state_->queue.empty()) {
    NetEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    return event;
  }
  return state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty;
}

std::pair<EventSender, EventReceiver> channel() {
  auto state = std::make_shared<detail::ChannelState>();
  EventSender sender(state);
  // The sender was built from a copy of the pointer; moving it here first would leave the sender
  // without a channel.
  EventReceiver receiver(std::move(state));
  return {std::move(sender), std::move(receiver)};
}

void emit_health(const EventSender& sender, std::string_view source, LinkState state) {
  (void)sender.send(NetEvent::Health{source, state});
}

}  // namespace tesk_net::bus
