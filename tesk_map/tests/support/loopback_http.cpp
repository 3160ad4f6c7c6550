/*
 * Runs a small HTTP server on a loopback port for tests. The constructor binds and listens, then
 * starts a thread that accepts connections and serves them one after another: read the head,
 * record it, ask the script, reply. The recorded lists and the held sockets are shared with the
 * test's thread under mutex_, and the accessors return copies. Destruction stops and joins the
 * thread before it closes the sockets.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tesk_map::test {

LoopbackHttp::LoopbackHttp(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so servers in
  // parallel tests do not collide.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    // The destructor does not run for a constructor that throws, hence the close just before.
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since run() uses listen_fd_ from its first step.
  thread_ = std::thread([this] { run(); });
}

LoopbackHttp::~LoopbackHttp() {
  stopping_ = true;
  // Joining comes before the close, so the thread never polls a descriptor number that was closed
  // and perhaps reused.
  thread_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  for (int fd : held_) ::close(fd);
}

std::string LoopbackHttp::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LoopbackHttp::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> LoopbackHttp::user_agents() const {
  std::lock_guard lock(mutex_);
  return agents_;
}

std::vector<std::string> LoopbackHttp::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

void LoopbackHttp::run() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long an idle thread takes to notice stopping_.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
  }
}

void LoopbackHttp::serve(int fd) {
  std::string head;
  char buf[4096];
  // The head may arrive in several pieces, so reading goes on until the blank line. A peer that
  // closes early or stays silent for 2 seconds is dropped unrecorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      ::close(fd);
      return;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto sp1 = head.find(' ');
  const auto sp2 = head.find(' ', sp1 + 1);
  // The text between the first two spaces: "GET /a/b HTTP/1.1" has them at 3 and 8, giving the 4
  // characters "/a/b".
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string agent;
  const auto ua = head.find("\r\nUser-Agent: ");
  // 14 is the length of the searched text with its leading line break; 17 is the same for
  // Authorization below.
  if (ua != std::string::npos) agent = head.substr(ua + 14, head.find("\r\n", ua + 14) - ua - 14);
  std::string authorization;
  const auto auth = head.find("\r\nAuthorization: ");
  if (auth != std::string::npos) {
    authorization = head.substr(auth + 17, head.find("\r\n", auth + 17) - auth - 17);
  }
  {
    // Recorded before the reply, so a client that has its answer finds its request listed. One
    // entry goes to each list, which keeps their indices aligned. The lock ends before the script
    // runs, so the script may call the accessors.
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    agents_.push_back(agent);
    authorizations_.push_back(authorization);
  }
  const HttpReply r = script_(target);
  if (r.hang) {
    std::lock_guard lock(mutex_);
    // The socket stays open, so the client keeps waiting until the destructor closes it.
    held_.push_back(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                    "\r\nContent-Length: " + std::to_string(r.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + r.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the data, so the loop continues from `sent`. MSG_NOSIGNAL turns a
    // vanished client into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tesk_map::test
