#pragma once
// The WebSocket connection loop shared by every WebSocket feed: connect (TLS
// for wss://, with SNI and certificate verification), send the opening texts,
// then read frames while periodic texts, pings and a silence watchdog run beside
// the read; report the link on the event bus; reconnect for ever with an
// exponential back-off whose jitter depends only on the back-off value.
//
// One loop is one feed task: it runs on the task's strand and calls the
// feed's handler inline, one frame at a time. The Beast and OpenSSL code lives
// in one source file behind this header.

#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tesk_net/bus.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::ws {

// Returns the address for one attempt, or an error text. Runs on the blocking
// pool before every attempt. `abandoned` turns true when the task is aborted
// while the call runs: a callable that blocks on the network (a token
// exchange) stops early and hands its pool thread back.
using ResolveUrl = std::function<std::expected<std::string, std::string>(const std::atomic<bool>& abandoned)>;

struct WsLoopOpts {
  std::string url;
  std::string_view source;  // the feed's link name: a literal
  std::shared_ptr<const ResolveUrl> resolve_url;
  std::vector<std::string> on_open;
  std::vector<std::string> periodic;
  std::uint64_t periodic_secs = 0;     // 0: no periodic texts
  std::uint64_t max_backoff_secs = 0;  // the cap is max(this, 60)
  std::uint64_t stale_secs = 0;        // 0: no watchdog
  // Interval of WebSocket ping control frames; 0: none. A compliant server
  // answers each with a pong, and a pong counts as activity.
  std::uint64_t ping_secs = 0;
};

// A feed whose server may have nothing to say for hours pings it at this
// interval and gives up after three unanswered ones: a path that died without
// a reset (a sleeping laptop, a NAT that forgot the flow, a frozen server)
// then shows as lost within a minute, not as connected for as long as the
// kernel keeps retransmitting.
inline constexpr std::uint64_t kQuietFeedPingSecs = 20;
inline constexpr std::uint64_t kQuietFeedStaleSecs = 3 * kQuietFeedPingSecs;

// Called with the feed's sender and the text of one frame.
using FrameHandler = std::function<void(const bus::EventSender&, std::string_view)>;

// [SECTION] frame tests (byte for byte, case-sensitive)

bool is_error_frame(std::string_view text);
bool is_conn_limit_error(std::string_view text);
bool is_auth_error(std::string_view text);
// The text between the two double quotes that follow the first `"message"`,
// as it stands (no escapes); none when there is no such pair.
std::optional<std::string_view> error_message(std::string_view text);

// [SECTION] back-off

// The jitter of a wait: (backoff × 137) mod 800 ms, or 415 ms when the product
// overflows 64 bits.
std::chrono::milliseconds backoff_jitter(std::uint64_t backoff_secs);
// The whole wait for a back-off value: the seconds plus the jitter.
std::chrono::milliseconds backoff_wait(std::uint64_t backoff_secs);
// The back-off after a wait: min(2 × backoff, max(max_backoff_secs, 60)).
std::uint64_t next_backoff(std::uint64_t backoff_secs, std::uint64_t max_backoff_secs);

// [SECTION] the loop

// Completes once `base + duration` has passed on the steady clock (at once
// when it already has). Cancellable.
boost::asio::awaitable<void> sleep_until_deadline(std::chrono::steady_clock::time_point base,
                                                  std::chrono::steady_clock::duration duration);

// Runs the loop inside an existing task until the task is aborted.
boost::asio::awaitable<void> run_ws_loop(TaskScope& scope, bus::EventSender sender, WsLoopOpts opts,
                                         FrameHandler handler);

// Starts the loop as a new task of `runtime`.
TaskHandle spawn_ws_loop(Runtime& runtime, bus::EventSender sender, WsLoopOpts opts, FrameHandler handler);

}  // namespace tesk_net::sources::ws
