#pragma once
// Loopback servers for the feed benchmarks and tools: a WebSocket server that
// accepts and keeps connections (the caller writes frames to them), and an
// HTTP server that answers each request from a callable. Each runs its
// accepts on its own thread; header-only.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tesk_bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Accepts connections on 127.0.0.1 and hands each to `serve` on the accept
// thread; `stop` (or destruction) wakes the blocked accept with a connection
// of its own and joins the thread.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::uint16_t port = 0) : acceptor_(io_) {
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }
  void start(std::function<void(tcp::socket)> serve) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (;;) {
        tcp::socket s(io_);
        beast::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        serve(std::move(s));
      }
    });
  }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  ~LoopbackAcceptor() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
      asio::io_context io;
      tcp::socket s(io);
      beast::error_code ec;
      s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    thread_.join();
    beast::error_code ec;
    acceptor_.close(ec);
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

using WsConn = websocket::stream<tcp::socket>;

// Accepts WebSocket connections and keeps them; `latest` waits for the n-th.
class WsServer {
 public:
  explicit WsServer(std::uint16_t port = 0) : acceptor_(port) {
    acceptor_.start([this](tcp::socket s) {
      beast::error_code ec;
      s.set_option(tcp::no_delay(true), ec);
      auto ws = std::make_shared<WsConn>(std::move(s));
      ws->accept(ec);
      if (ec) return;
      std::lock_guard lock(mutex_);
      conns_.push_back(std::move(ws));
      changed_.notify_all();
    });
  }
  ~WsServer() { stop(); }
  void stop() {
    acceptor_.stop();
    std::lock_guard lock(mutex_);
    for (auto& c : conns_) {
      beast::error_code ec;
      c->next_layer().shutdown(tcp::socket::shutdown_both, ec);
      c->next_layer().close(ec);
    }
  }
  std::string url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(acceptor_.port()) + path; }
  std::uint16_t port() const { return acceptor_.port(); }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return conns_.size();
  }
  // The n-th accepted connection (1-based), waiting for it.
  std::shared_ptr<WsConn> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return conns_.size() >= n; });
    return conns_[n - 1];
  }
  std::shared_ptr<WsConn> latest() {
    std::lock_guard lock(mutex_);
    return conns_.empty() ? nullptr : conns_.back();
  }

 private:
  LoopbackAcceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<WsConn>> conns_;
};

struct HttpAnswer {
  unsigned status = 200;
  std::string body;
};

// Answers one request per connection with what `answer` gives for its target.
class HttpServer {
 public:
  explicit HttpServer(std::function<HttpAnswer(const std::string& target)> answer) : answer_(std::move(answer)) {
    acceptor_.start([this](tcp::socket s) {
      beast::error_code ec;
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(s, buf, req, ec);
      if (ec) return;
      const HttpAnswer a = answer_(std::string(req.target()));
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = a.body;
      res.prepare_payload();
      http::write(s, res, ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
      requests_.fetch_add(1);
    });
  }
  // The accept thread reads the members below; it stops before they go.
  ~HttpServer() { acceptor_.stop(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
  }
  int requests() const { return requests_.load(); }

 private:
  std::function<HttpAnswer(const std::string&)> answer_;
  LoopbackAcceptor acceptor_;
  std::atomic<int> requests_{0};
};

}  // namespace tesk_bench
