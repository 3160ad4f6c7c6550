/*
 * Accepts connections on a background thread, reads request heads, records them and answers with
 * what the script returns. In CloseEachReply mode the accept thread serves each connection itself,
 * one after another; in the other modes each connection gets its own thread. The mutex guards the
 * recorded requests, the socket lists and the thread list, while the counters are atomic. The
 * destructor ends the accept thread first and the connection threads after it.
 */
#include "support/http_peer.hpp"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "support/test_cert.hpp"

namespace tesk_test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct HttpPeer::Impl {
  // Declared first so that it is destroyed last: the acceptor and the stored sockets refer to it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<ssl::context> tls;
  Script script;
  std::mutex mutex;
  std::vector<HttpSeen> seen;
  // A reference kept here stops the socket from closing when its handler returns, so the client
  // goes on waiting until the peer is destroyed.
  std::vector<std::shared_ptr<tcp::socket>> held;  // hanging connections
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::uint16_t port = 0;
  HttpPeerMode mode = HttpPeerMode::CloseEachReply;
  std::atomic<int> connections{0};
  std::atomic<int> handshakes{0};
  std::atomic<int> resumed{0};
  std::vector<std::shared_ptr<tcp::socket>> open_sockets;  // keep-alive modes
  std::vector<std::thread> connection_threads;

  // Serves requests on one connection: one in the close modes, then as many
  // as the client sends while the peer keeps the connection.
  template <class Stream>
  void serve_connection(Stream& stream, HttpPeer& owner, const std::shared_ptr<tcp::socket>& socket) {
    // Shared by all requests of the connection, because read_until may read past the blank line
    // and those bytes belong to the next request.
    asio::streambuf buf;
    while (serve(stream, buf, owner, socket) && mode == HttpPeerMode::KeepAlive && !stopping.load()) {
    }
  }

  // True when the request was answered and the connection is still usable.
  template <class Stream>
  bool serve(Stream& stream, asio::streambuf& buf, HttpPeer& owner, const std::shared_ptr<tcp::socket>& socket) {
    boost::system::error_code ec;
    const std::size_t head_size = asio::read_until(stream, buf, "\r\n\r\n", ec);
    if (ec) return false;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(head_size));
    buf.consume(head_size);
    HttpSeen s;
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    s.method = head.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // index 4.
    s.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    s.head = head;
    const auto ua = head.find("\r\nUser-Agent: ");
    if (ua != std::string::npos) {
      s.has_user_agent = true;
      // 14 is the length of the search text: line break 2, name and colon 11, space 1.
      const auto start = ua + 14;
      s.user_agent = head.substr(start, head.find("\r\n", start) - start);
    }
    {
      std::lock_guard lock(mutex);
      seen.push_back(s);
    }
    owner.requests_.fetch_add(1);
    // Runs without the lock, so a script may call seen(). With keep-alive it can run on several
    // threads at once.
    const HttpReply r = script(s);
    if (r.hang) {
      std::lock_guard lock(mutex);
      held.push_back(socket);
      return false;
    }
    // Half the body is sent while Content-Length below gives the full size: a body of 10 bytes
    // announces 10 and sends 5.
    std::string body = (r.truncate || r.stall) ? r.body.substr(0, r.body.size() / 2) : r.body;
    const char* connection = mode == HttpPeerMode::CloseEachReply ? "Connection: close\r\n" : "";
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}\r\n{}", r.status, r.reason,
                                  r.body.size(), connection, body);
    asio::write(stream, asio::buffer(out), ec);
    if (r.stall) {
      std::lock_guard lock(mutex);
      held.push_back(socket);
      return false;
    }
    // False after a truncated answer ends the serving loop, and the close that follows is what
    // cuts the body short.
    return !ec && !r.truncate;
  }

  void accept_one(HttpPeer& owner, const std::shared_ptr<tcp::socket>& socket) {
    connections.fetch_add(1);
    if (tls) {
      // The stream only borrows the socket, so a held socket can outlive it.
      ssl::stream<tcp::socket&> stream(*socket, *tls);
      boost::system::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) return;
      handshakes.fetch_add(1);
      if (SSL_session_reused(stream.native_handle()) == 1) resumed.fetch_add(1);
      serve_connection(stream, owner, socket);
    } else {
      serve_connection(*socket, owner, socket);
    }
  }
};

HttpPeer::HttpPeer(Script script, bool tls, std::string host, HttpPeerMode mode)
    : impl_(std::make_unique<Impl>()), tls_(tls), host_(std::move(host)) {
  impl_->script = std::move(script);
  impl_->mode = mode;
  if (tls) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(test_cert().cert_file);
    impl_->tls->use_private_key_file(test_cert().key_file, ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back below for url().
  const tcp::endpoint ep(asio::ip::make_address(host_), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      boost::system::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      // The destructor sets stopping before it connects, so its wake-up connection ends the loop
      // here without being served.
      if (ec || impl_->stopping.load()) return;
      if (impl_->mode == HttpPeerMode::CloseEachReply) {
        impl_->accept_one(*this, socket);
        continue;
      }
      std::lock_guard lock(impl_->mutex);
      impl_->open_sockets.push_back(socket);
      impl_->connection_threads.emplace_back([this, socket] {
        impl_->accept_one(*this, socket);
        std::lock_guard held_lock(impl_->mutex);
        // open_sockets still owns the socket, so letting go of it here would not close it; the
        // shutdown tells the client. Held sockets are left open on purpose.
        if (std::find(impl_->held.begin(), impl_->held.end(), socket) != impl_->held.end()) return;
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  });
}

HttpPeer::~HttpPeer() {
  impl_->stopping.store(true);
  // Wake the blocking accept with one last connection.
  {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address(host_), impl_->port}, ec);
  }
  // Once the accept thread is gone, no socket or thread can be added to the lists emptied below.
  impl_->thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Shutting the sockets down wakes connection threads that are blocked in a read.
    for (auto& socket : impl_->open_sockets) {
      boost::system::error_code ec;
      socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    // The threads are joined outside the lock, because each takes the same mutex before it ends
    // and would otherwise never finish.
    threads.swap(impl_->connection_threads);
  }
  for (auto& t : threads) t.join();
}

int HttpPeer::connections() const { return impl_->connections.load(); }
int HttpPeer::handshakes() const { return impl_->handshakes.load(); }
int HttpPeer::resumed_handshakes() const { return impl_->resumed.load(); }

std::string HttpPeer::url(const std::string& path) const {
  return fmt::format("{}://{}:{}{}", tls_ ? "https" : "http", host_, impl_->port, path);
}

std::vector<HttpSeen> HttpPeer::seen() {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace tesk_test
