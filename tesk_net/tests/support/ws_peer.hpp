#pragma once
// A scripted WebSocket server on the loopback interface for the connection
// loop's tests: plain or TLS (with a certificate made at test time), one
// coroutine script per accepted connection, run on the peer's own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/test_cert.hpp"

namespace tesk_test {

// A connection as the script sees it; used only on the peer's thread.
class PeerConn {
 public:
  virtual ~PeerConn() = default;
  virtual boost::asio::awaitable<bool> send_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<bool> send_binary(std::string_view data) = 0;
  virtual boost::asio::awaitable<bool> ping(std::string_view payload) = 0;
  // Writes `bytes` as they stand below the WebSocket framing (inside TLS on
  // a TLS peer): a frame cut short, or any other broken stream.
  virtual boost::asio::awaitable<bool> send_raw(std::string_view bytes) = 0;
  // The next text frame from the client; none once the connection ended.
  virtual boost::asio::awaitable<std::optional<std::string>> read_text() = 0;
  // Sends a close frame.
  virtual boost::asio::awaitable<void> close() = 0;
  // Reads for `d`, answering pings and recording texts as a quiet server
  // does, then sends a close frame beside the pending read, as a server that
  // shuts down does; returns once the connection has ended.
  virtual boost::asio::awaitable<void> close_after(std::chrono::milliseconds d) = 0;
  // Shuts the TCP connection without any frame.
  virtual void drop() = 0;
  // Takes in every byte the client sends and answers nothing, not even a
  // ping, until the connection ends: a frozen server, or a path that died.
  virtual boost::asio::awaitable<void> play_dead() = 0;
  // Waits `d`, or less once the peer is being stopped: a script's long wait
  // does not hold the end of a test that is done with it.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds d);
  int index = 0;  // 0 for the first accepted connection
  const bool* peer_stopping = nullptr;  // the peer's flag, read on its thread
};

using PeerScript = std::function<boost::asio::awaitable<void>(PeerConn&)>;

// Which connections exist and what the client sent, readable from any thread.
struct PeerRecord {
  std::mutex mutex;
  std::vector<std::string> received;  // every text frame, all connections
  std::vector<std::string> pongs;     // payloads of pongs received
  std::vector<std::string> targets;   // upgrade request targets, in order
  std::vector<std::uint16_t> client_ports;  // of each accepted connection, in order
  std::vector<std::chrono::steady_clock::time_point> accept_times;  // likewise
  std::atomic<int> pings{0};          // ping frames the peer read (and answered)
  std::atomic<int> accepted{0};
  std::atomic<int> open{0};
  std::size_t received_count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
  std::vector<std::string> target_list() {
    std::lock_guard lock(mutex);
    return targets;
  }
  std::vector<std::uint16_t> client_port_list() {
    std::lock_guard lock(mutex);
    return client_ports;
  }
  std::vector<std::chrono::steady_clock::time_point> accept_time_list() {
    std::lock_guard lock(mutex);
    return accept_times;
  }
  std::size_t pong_count() {
    std::lock_guard lock(mutex);
    return pongs.size();
  }
};

class WsPeer {
 public:
  struct Options {
    bool tls = false;
    std::uint16_t port = 0;  // 0: any free port
    // Accept TCP but never answer: a connection attempt hangs in the TLS or
    // WebSocket handshake.
    bool mute = false;
    // Accept TCP and shut the connection at once, before a byte is read: a
    // proxy or a relay at capacity.
    bool drop_at_accept = false;
    // The loopback address to listen on (and to name in `url`); the test
    // certificate covers 127.0.0.1 and localhost only.
    std::string host = "127.0.0.1";
  };
  WsPeer(PeerScript script, Options options);
  explicit WsPeer(PeerScript script) : WsPeer(std::move(script), Options{}) {}
  ~WsPeer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  PeerRecord& record() { return *record_; }
  // Closes the listener and every connection and joins the thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<PeerRecord> record_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string host_;
};

// Bounds for what the program must do without waiting on a peer, against
// an alternative that takes seconds or for ever (a hung step, a request's
// time-out of 8 s and more). They hold on a sanitizer build with the machine
// four times oversubscribed, where a thread may wait tens of milliseconds
// for a core at each hand-over.
// A call that must return without waiting (an abort, dropping the hub).
inline constexpr std::chrono::milliseconds kAtOnce{500};
// Every task of an aborted set having unwound.
inline constexpr std::chrono::milliseconds kUnwound{3000};

// Polls `pred` until it holds or `timeout` passes. The default only bounds a
// hang: a wait returns as soon as `pred` holds, and a sanitizer build on two
// loaded cores may take seconds over what takes milliseconds on a quiet one.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tesk_test
