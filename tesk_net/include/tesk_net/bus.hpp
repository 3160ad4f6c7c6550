#pragma once
// The event bus: every feed result travels as a `NetEvent` over one unbounded
// multi-producer, single-consumer channel to the user-interface thread.
//
// Feed tasks (run-time worker threads) each own an `EventSender`; cloning it is
// cheap and every clone may send from any thread at the same time. The one
// `EventReceiver` lives on the user-interface thread, which drains it once per
// frame. The queue has no bound: a warning is never dropped to make room, and a
// send never blocks a feed task. A send fails only when the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tesk_core/link_state.hpp"
#include "tesk_core/model.hpp"

namespace tesk_net::bus {

using tesk_core::LinkState;

// One message from a feed task to the user-interface thread, moved by value.
// The `source` of Health, Stations and StationClock is a literal fixed at build
// time ("wolfx", "kmoni"); every other payload is owned by the event.
struct NetEvent {
  struct Health {
    std::string_view source;
    LinkState state = LinkState::Failed;
    friend bool operator==(const Health&, const Health&) = default;
  };
  struct Eew {
    tesk_core::EewReport report;
    friend bool operator==(const Eew&, const Eew&) = default;
  };
  struct Record {
    tesk_core::EqRecord record;
    // Part of a feed's first answer since it started (what it held was said
    // before a restart): shown, not said.
    bool first_answer = false;
    friend bool operator==(const Record&, const Record&) = default;
  };
  struct Stations {
    std::string_view source;
    std::vector<tesk_core::StationSample> samples;
    // The data's own time, epoch ms, where the feed sends one; the store
    // dates the batch by its arrival otherwise.
    std::optional<std::int64_t> data_ms{};
    friend bool operator==(const Stations&, const Stations&) = default;
  };
  struct StationClock {
    std::string_view source;
    std::optional<std::int64_t> data_ms;
    friend bool operator==(const StationClock&, const StationClock&) = default;
  };
  struct Tsunami {
    tesk_core::TsunamiInfo info;
    friend bool operator==(const Tsunami&, const Tsunami&) = default;
  };
  struct Volcano {
    tesk_core::VolcanoNotice notice;
    friend bool operator==(const Volcano&, const Volcano&) = default;
  };
  struct Typhoons {
    std::vector<tesk_core::TyphoonInfo> list;
    friend bool operator==(const Typhoons&, const Typhoons&) = default;
  };

  // Variants in declaration order: the index is part of the contract.
  using Variant = std::variant<Health, Eew, Record, Stations, StationClock, Tsunami, Volcano, Typhoons>;
  Variant value;

  NetEvent(Health v) : value(std::move(v)) {}
  NetEvent(Eew v) : value(std::move(v)) {}
  NetEvent(Record v) : value(std::move(v)) {}
  NetEvent(Stations v) : value(std::move(v)) {}
  NetEvent(StationClock v) : value(std::move(v)) {}
  NetEvent(Tsunami v) : value(std::move(v)) {}
  NetEvent(Volcano v) : value(std::move(v)) {}
  NetEvent(Typhoons v) : value(std::move(v)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const NetEvent&, const NetEvent&) = default;
};

namespace detail {
// Shared between every sender and the receiver; guarded by `mutex`.
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<NetEvent> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// Sending end. Copying clones it (one more producer); the channel closes for
// the receiver when the last sender is destroyed.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<detail::ChannelState> state);
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(EventSender&& other) noexcept;
  ~EventSender();

  // Queues the event; false (and the event dropped) when the receiver is gone
  // or this sender is empty. Never blocks beyond the queue's short lock.
  bool send(NetEvent event) const;

  EventSender clone() const { return *this; }
  bool valid() const { return state_ != nullptr; }

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

enum class TryRecvError : std::uint8_t { Empty, Closed };

// Receiving end; one per channel, used on one thread.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state);
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  EventReceiver(EventReceiver&& other) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  // Discards every queued event; later sends fail.
  ~EventReceiver();

  // The oldest event, or Empty, or Closed once every sender is gone and the
  // queue is drained.
  std::variant<NetEvent, TryRecvError> try_recv();
  // Waits up to `timeout_ms` for an event (for tools and tests).
  std::variant<NetEvent, TryRecvError> recv_for(std::int64_t timeout_ms);

 private:
  void close();
  std::shared_ptr<detail::ChannelState> state_;
};

// A new channel: its first sender and its receiver.
std::pair<EventSender, EventReceiver> channel();

// Sends a Health event; a failed send is ignored.
void emit_health(const EventSender& sender, std::string_view source, LinkState state);

}  // namespace tesk_net::bus
