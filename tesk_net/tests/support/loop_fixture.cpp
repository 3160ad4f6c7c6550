/*
 * Runs websocket loops on a small real runtime and records what they do: waits through an
 * observer, frame texts through the frame handler, and events through a channel that states()
 * reads. Waits and texts are each guarded by their own mutex. The free functions pick fields and
 * lines out of the captured log.
 */
#include "support/loop_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tesk_test {

LoopHarness::LoopHarness(double time_scale, std::string ca_file) {
  auto [tx, rx] = tesk_net::bus::channel();
  sender_ = std::move(tx);
  receiver_ = std::move(rx);
  tesk_net::RuntimeOptions opts;
  opts.worker_threads = 2;
  opts.blocking_threads = 2;
  opts.time_scale = time_scale;
  opts.tls_ca_file = std::move(ca_file);
  opts.wait_observer = [this](std::string_view, std::chrono::milliseconds d) {
    std::lock_guard lock(waits.mutex);
    waits.ms.push_back(d.count());
  };
  runtime_ = std::make_unique<tesk_net::Runtime>(std::move(opts));
}

// The runtime is destroyed here, before the other members, because its wait observer uses this
// object.
LoopHarness::~LoopHarness() {
  for (auto& h : handles_) h.abort();
  runtime_.reset();
}

tesk_net::TaskHandle LoopHarness::spawn(tesk_net::sources::ws::WsLoopOpts opts) {
  // The handler holds its own copy of the frames pointer and does not reach through this object.
  auto handle = tesk_net::sources::ws::spawn_ws_loop(
      *runtime_, sender_, std::move(opts), [frames = frames](const tesk_net::bus::EventSender&, std::string_view text) {
        std::lock_guard lock(frames->mutex);
        frames->texts.emplace_back(text);
      });
  handles_.push_back(handle);
  return handle;
}

// Collects up to n link states within one overall deadline, so the result can be shorter than n.
// Other events met on the way are moved to others, not lost.
std::vector<tesk_core::LinkState> LoopHarness::states(std::size_t n, std::chrono::milliseconds timeout) {
  std::vector<tesk_core::LinkState> out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto got = receiver_.recv_for(left.count());
    auto* ev = std::get_if<tesk_net::bus::NetEvent>(&got);
    // No event means that the wait ran out or the channel closed, so waiting further is pointless.
    if (ev == nullptr) break;
    if (auto* h = ev->get_if<tesk_net::bus::NetEvent::Health>()) {
      out.push_back(h->state);
    } else {
      others.push_back(std::move(*ev));
    }
  }
  return out;
}

// Reads the whole number after "key=": "n=12 x" gives 12 for "n". A missing key gives -1, and a
// value that does not start with a number makes stol throw.
long field_value(const std::string& line, const std::string& key) {
  const auto at = line.find(key + "=");
  if (at == std::string::npos) return -1;
  return std::stol(line.substr(at + key.size() + 1));
}

std::vector<std::string> visible(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with("debug ") || line.starts_with("trace ")) continue;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> loop_lines(const LoopHarness& h, std::string_view source) {
  return visible(h.logs.matching({"[tesk_net::sources::ws] ", "source=" + std::string(source)}));
}

// The system picks a free port, and the acceptor closes on return, so a connection is refused as
// long as nothing else takes that port.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace tesk_test
