#include "support/ws_peer.hpp"

#include <array>
#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "any_stream.hpp"

namespace tesk_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> PeerConn::sleep(std::chrono::milliseconds d) {
  // In steps no longer than this, each ending early once the peer stops.
  constexpr std::chrono::milliseconds kStep{20};
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + d;
  while (!(peer_stopping && *peer_stopping)) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    t.expires_after(std::min<std::chrono::steady_clock::duration>(left, kStep));
    co_await t.async_wait(kTuple);
  }
}

namespace {

using tesk_net::detail::AnyStream;
using PeerWs = websocket::stream<AnyStream>;

template <class Ws>
class ConnImpl final : public PeerConn {
 public:
  ConnImpl(Ws& ws, std::shared_ptr<PeerRecord> rec) : ws_(ws), rec_(std::move(rec)) {}
  asio::awaitable<bool> send_text(std::string_view view) override {
    std::string text(view);
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kTuple);
    co_return !ec;
  }
  asio::awaitable<bool> send_binary(std::string_view view) override {
    std::string data(view);
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data), kTuple);
    ws_.text(true);
    co_return !ec;
  }
  asio::awaitable<bool> ping(std::string_view payload) override {
    websocket::ping_data data;
    data.assign(payload.data(), std::min<std::size_t>(payload.size(), data.max_size()));
    auto [ec] = co_await ws_.async_ping(data, kTuple);
    co_return !ec;
  }
  asio::awaitable<bool> send_raw(std::string_view view) override {
    std::string bytes(view);
    auto [ec, n] = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), kTuple);
    co_return !ec;
  }
  asio::awaitable<std::optional<std::string>> read_text() override {
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await ws_.async_read(buf, kTuple);
      if (ec) co_return std::nullopt;
      if (!ws_.got_text()) continue;
      std::string text = beast::buffers_to_string(buf.data());
      {
        std::lock_guard lock(rec_->mutex);
        rec_->received.push_back(text);
      }
      co_return text;
    }
  }
  asio::awaitable<void> close() override {
    co_await ws_.async_close(websocket::close_code::normal, kTuple);
  }
  asio::awaitable<void> close_after(std::chrono::milliseconds d) override {
    // Both halves are awaited here, so neither outlives the stream: a client
    // gone before the close only makes the close fail.
    co_await (read_to_end() && close_later(d));
  }
  asio::awaitable<void> play_dead() override {
    // Below the WebSocket layer, so that no frame is parsed and no ping
    // answered; the bytes are read only so that the client's writes never
    // stall on a full buffer.
    std::array<char, 4096> sink;
    for (;;) {
      auto [ec, n] = co_await beast::get_lowest_layer(ws_).socket().async_read_some(asio::buffer(sink), kTuple);
      if (ec) co_return;
    }
  }
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  asio::awaitable<void> read_to_end() {
    for (;;) {
      auto text = co_await read_text();
      if (!text) co_return;
    }
  }
  asio::awaitable<void> close_later(std::chrono::milliseconds d) {
    co_await sleep(d);
    co_await close();
  }

  Ws& ws_;
  std::shared_ptr<PeerRecord> rec_;
};

}  // namespace

struct WsPeer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  PeerScript script;
  std::shared_ptr<PeerRecord> rec;
  std::list<tcp::socket*> sockets;  // io thread only
  bool mute = false;
  bool drop_at_accept = false;
  std::thread thread;
  bool stopped = false;
  bool closing = false;  // io thread only: stop() has closed every socket

  template <class Ws>
  asio::awaitable<void> serve(Ws& ws, int index) {
    ws.control_callback([rec = rec](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        std::lock_guard lock(rec->mutex);
        rec->pongs.emplace_back(payload);
      } else if (kind == websocket::frame_type::ping) {
        rec->pings.fetch_add(1);
      }
    });
    // The upgrade request is read first so that its target can be recorded.
    beast::flat_buffer buffer;
    beast::http::request<beast::http::empty_body> req;
    auto [read_ec, n] = co_await beast::http::async_read(ws.next_layer(), buffer, req, kTuple);
    (void)n;
    if (read_ec) co_return;
    {
      std::lock_guard lock(rec->mutex);
      rec->targets.emplace_back(req.target());
    }
    auto [ec] = co_await ws.async_accept(req, kTuple);
    if (ec) co_return;
    rec->open.fetch_add(1);
    ConnImpl<Ws> conn(ws, rec);
    conn.index = index;
    conn.peer_stopping = &closing;
    co_await script(conn);
    // A script that returns leaves the connection open and quiet; its frames
    // are still recorded.
    while (co_await conn.read_text()) {
    }
    rec->open.fetch_sub(1);
  }

  // Takes ownership of `raw` (no class-type coroutine parameters by value).
  asio::awaitable<void> handle(tcp::socket* raw, int index) {
    const std::unique_ptr<tcp::socket> owned(raw);
    tcp::socket& socket = *owned;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (drop_at_accept) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return;
    }
    auto it = sockets.insert(sockets.end(), &socket);
    // A connection that starts after stop() closed the others would hold
    // the peer's thread until the client gives up on it.
    if (closing) socket.close(ignored);
    struct Erase {
      Impl* self;
      std::list<tcp::socket*>::iterator it;
      ~Erase() { self->sockets.erase(it); }
    };
    if (mute) {
      // Hold the connection without a byte in reply.
      Erase erase{this, it};
      char byte;
      for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kTuple);
        if (ec) co_return;
      }
    }
    if (tls) {
      auto secure = std::make_unique<AnyStream::Impl<ssl::stream<beast::tcp_stream>>>(
          beast::tcp_stream(std::move(socket)), *tls);
      auto& stream = secure->stream;
      *it = &beast::get_lowest_layer(stream).socket();
      Erase erase{this, it};
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
      if (ec) co_return;
      PeerWs ws(std::move(secure));
      co_await serve(ws, index);
    } else {
      PeerWs ws(std::make_unique<AnyStream::Impl<beast::tcp_stream>>(std::move(socket)));
      *it = &ws.next_layer().socket();
      Erase erase{this, it};
      co_await serve(ws, index);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      int index = 0;
      {
        beast::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        std::lock_guard lock(rec->mutex);
        rec->client_ports.push_back(remote.port());
        rec->accept_times.push_back(std::chrono::steady_clock::now());
        // Counted after its entries: a test that sees the count also finds
        // the connection in the lists, however late the connection's own
        // coroutine runs.
        index = rec->accepted.fetch_add(1);
      }
      auto conn = handle(new tcp::socket(std::move(socket)), index);
      asio::co_spawn(io, std::move(conn), asio::detached);
    }
  }
};

WsPeer::WsPeer(PeerScript script, Options options) : impl_(std::make_unique<Impl>()) {
  record_ = std::make_shared<PeerRecord>();
  impl_->rec = record_;
  impl_->script = std::move(script);
  impl_->mute = options.mute;
  impl_->drop_at_accept = options.drop_at_accept;
  tls_ = options.tls;
  host_ = options.host;
  if (options.tls) {
    const auto& cert = test_cert();
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(cert.cert_file);
    impl_->tls->use_private_key_file(cert.key_file, ssl::context::pem);
  }
  const tcp::endpoint ep(asio::ip::make_address(host_), options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsPeer::~WsPeer() { stop(); }

void WsPeer::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->closing = true;
    impl->acceptor.close(ignored);
    for (auto* s : impl->sockets) s->close(ignored);
  });
  // With the listener and every socket closed, each coroutine fails its next
  // operation and ends; run() returns once none is left.
  impl_->thread.join();
}

std::string WsPeer::url(const std::string& path) const {
  return std::string(tls_ ? "wss" : "ws") + "://" + host_ + ":" + std::to_string(port_) + path;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tesk_test
