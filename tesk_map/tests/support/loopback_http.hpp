#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the tile fetches: one request
// per connection, answered on its own thread. A reply may hang (the request
// is read, nothing is answered until the server goes).

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesk_map::test {

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  bool hang = false;
};

class LoopbackHttp {
 public:
  using Script = std::function<HttpReply(const std::string& target)>;
  explicit LoopbackHttp(Script script);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  // "http://127.0.0.1:<port>" without a trailing slash.
  std::string base() const;
  std::vector<std::string> targets() const;
  std::vector<std::string> user_agents() const;
  // The Authorization header of each request, empty where none was sent.
  std::vector<std::string> authorizations() const;

 private:
  void run();
  void serve(int fd);
  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::string> agents_;
  std::vector<std::string> authorizations_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace tesk_map::test
