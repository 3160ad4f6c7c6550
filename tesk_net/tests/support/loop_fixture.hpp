#pragma once
// Shared pieces of the connection-loop and feed tests: a run time with
// shrunk time, the event channel, recorded back-off waits and frames.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.hpp"
#include "support/ws_peer.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/ws.hpp"

namespace tesk_test {

struct Waits {
  std::mutex mutex;
  std::vector<std::int64_t> ms;
  std::vector<std::int64_t> copy() {
    std::lock_guard lock(mutex);
    return ms;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return ms.size();
  }
};

struct Frames {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return texts;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
};

// Declared in this order so that the run time (with every task) goes first,
// then the channel, then the log capture.
class LoopHarness {
 public:
  explicit LoopHarness(double time_scale, std::string ca_file = test_cert().cert_file);
  ~LoopHarness();

  tesk_net::Runtime& runtime() { return *runtime_; }
  tesk_net::bus::EventSender sender() const { return sender_; }
  tesk_net::bus::EventReceiver& receiver() { return receiver_; }

  // Starts a loop whose handler records every frame.
  tesk_net::TaskHandle spawn(tesk_net::sources::ws::WsLoopOpts opts);

  // The next `n` link states, waiting up to `timeout`; other events are kept
  // in `others`. The default bounds only a hang, as wait_until's does.
  std::vector<tesk_core::LinkState> states(std::size_t n,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Drops the harness's own sender so the channel can close.
  void release_sender() { sender_ = {}; }

  LogCapture logs;
  Waits waits;
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::vector<tesk_net::bus::NetEvent> others;

 private:
  tesk_net::bus::EventSender sender_;
  tesk_net::bus::EventReceiver receiver_;
  std::vector<tesk_net::TaskHandle> handles_;
  std::unique_ptr<tesk_net::Runtime> runtime_;
};

// Whole seconds of a watchdog field such as "age_s=20" in a log line; -1
// when the line has no such field.
long field_value(const std::string& line, const std::string& key);

// The lines a user sees at the default level: everything above debug.
std::vector<std::string> visible(const std::vector<std::string>& lines);

// The visible lines of the connection loop whose link is `source`.
std::vector<std::string> loop_lines(const LoopHarness& h, std::string_view source);

// A loopback port with nothing listening on it.
std::uint16_t closed_port();

}  // namespace tesk_test
