#pragma once
// A scripted HTTP/1.1 server on the loopback interface (plain or TLS with the
// test certificate), on its own thread. By default one request per connection
// ("Connection: close"); in the keep-alive modes each connection is served on
// a thread of its own and the peer counts connections and TLS handshakes.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesk_test {

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  bool truncate = false;  // announce the whole body, send part of it, close
  bool hang = false;      // read the request and never answer
  bool stall = false;     // announce the whole body, send part of it, hold the connection
};

struct HttpSeen {
  std::string method;
  std::string target;
  std::string head;  // request line and every header, as received
  std::string user_agent;  // "" when the header is absent
  bool has_user_agent = false;
};

enum class HttpPeerMode {
  CloseEachReply,  // "Connection: close" on every answer
  KeepAlive,       // answers on one connection for as long as the client keeps it
  SilentClose,     // announces nothing, then closes after each answer
};

class HttpPeer {
 public:
  using Script = std::function<HttpReply(const HttpSeen&)>;
  // `host`: the loopback address to listen on and to name in `url`.
  explicit HttpPeer(Script script, bool tls = false, std::string host = "127.0.0.1",
                    HttpPeerMode mode = HttpPeerMode::CloseEachReply);
  ~HttpPeer();
  std::string url(const std::string& path) const;
  std::vector<HttpSeen> seen();
  int requests() const { return requests_.load(); }
  int connections() const;
  // TLS handshakes completed, and how many of them resumed an earlier session.
  int handshakes() const;
  int resumed_handshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> requests_{0};
  bool tls_;
  std::string host_;
};

}  // namespace tesk_test
