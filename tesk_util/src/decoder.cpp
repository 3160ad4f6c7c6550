#include "tesk_util/decoder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <variant>

#include "tesk_util/decoder_wire.hpp"
#include "tesk_util/log_target.hpp"

namespace tesk_util::decoder {

// [SECTION] Index
//   Finding the executable
//   Talking to a process: send and receive within a deadline
//   Pool: processes started on need, killed and reaped when they fail

namespace {

constexpr std::string_view kTarget = "tesk_util::decoder";
constexpr const char* kProgramName = "quorvel-decoder";

using Clock = std::chrono::steady_clock;

}  // namespace

// [SECTION] Finding the executable

namespace {

// Made on first use: a test binary names its decoder while its statics are
// still being made.
struct ProgramElsewhere {
  std::mutex mutex;
  std::string path;
};

ProgramElsewhere& program_elsewhere() {
  static ProgramElsewhere named;
  return named;
}

}  // namespace

void use_program(std::string program) {
  ProgramElsewhere& named = program_elsewhere();
  std::lock_guard lock(named.mutex);
  named.path = std::move(program);
}

std::string default_program() {
  {
    ProgramElsewhere& named = program_elsewhere();
    std::lock_guard lock(named.mutex);
    if (!named.path.empty()) return named.path;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (self.parent_path() / kProgramName).string();
}

// [SECTION] Talking to a process

namespace {

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class Io : std::uint8_t { Done, Broken, Late };

// The socket is non-blocking; each wait is bounded by the deadline. Sent
// with MSG_NOSIGNAL: a decoder that died must not end the program with
// SIGPIPE. The parts go in one call where the socket takes them.
Io send_all(int fd, std::span<const std::span<const std::uint8_t>> parts, Clock::time_point deadline) {
  std::array<iovec, 4> vec{};
  std::size_t count = 0;
  for (auto part : parts) {
    if (!part.empty() && count < vec.size()) vec[count++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
  }
  iovec* next = vec.data();
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n > 0) {
      auto sent = static_cast<std::size_t>(n);
      while (count > 0 && sent >= next->iov_len) {
        sent -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + sent;
        next->iov_len -= sent;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int left = millis_left(deadline);
      if (left == 0) return Io::Late;
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return Io::Broken;
      continue;
    }
    return Io::Broken;
  }
  return Io::Done;
}

Io recv_all(int fd, std::span<std::uint8_t> out, Clock::time_point deadline) {
  while (!out.empty()) {
    const ssize_t n = ::recv(fd, out.data(), out.size(), 0);
    if (n > 0) {
      out = out.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Io::Broken;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      const int left = millis_left(deadline);
      if (left == 0) return Io::Late;
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return Io::Broken;
      continue;
    }
    return Io::Broken;
  }
  return Io::Done;
}

template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

template <class T>
std::span<std::uint8_t> bytes_of(T& value) {
  return {reinterpret_cast<std::uint8_t*>(&value), sizeof value};
}

// Reaps a process that was told to end; one that is already gone (a SIGCHLD
// the program ignores reaps by itself) gives no status.
std::optional<int> reap(int pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

std::string describe(std::optional<int> status) {
  if (!status) return "unknown";
  if (WIFSIGNALED(*status)) {
    const char* name = sigabbrev_np(WTERMSIG(*status));
    return name != nullptr ? std::string("SIG") + name : std::to_string(WTERMSIG(*status));
  }
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  return "unknown";
}

// The region a decoder process leaves its samples in: sealed at its size,
// so that the process cannot shrink it and make the program's reads fault.
// The program maps it read-only. Returns the descriptor for the process.
int make_shared(const std::uint8_t*& mapped) {
  const int fd = ::memfd_create("quorvel-decoder-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(wire::kSharedBytes)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  void* p = ::mmap(nullptr, wire::kSharedBytes, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  mapped = static_cast<const std::uint8_t*>(p);
  return fd;
}

void unmap_shared(const std::uint8_t* mapped) {
  if (mapped != nullptr) ::munmap(const_cast<std::uint8_t*>(mapped), wire::kSharedBytes);
}

}  // namespace

// [SECTION] Pool

struct Pool::Reply {
  wire::ReplyHeader header;
  std::array<std::uint8_t, wire::kPaletteBytes> palette{};
  std::vector<std::uint8_t> samples;
};

Pool::Pool(Options options) : options_(std::move(options)) {
  if (options_.program.empty()) options_.program = default_program();
  options_.max_processes = std::max<std::size_t>(1, options_.max_processes);
}

Pool::~Pool() { close_idle(); }

void Pool::close_idle() {
  std::lock_guard lock(mutex_);
  for (const Worker& w : idle_) end(w);
  live_ -= idle_.size();
  idle_.clear();
}

std::size_t Pool::processes_started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t Pool::callers_waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::vector<int> Pool::busy_pids() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

std::vector<int> Pool::idle_pids() const {
  std::lock_guard lock(mutex_);
  std::vector<int> pids;
  for (const Worker& w : idle_) pids.push_back(w.pid);
  return pids;
}

void Pool::note(Failure failure, std::string_view detail) {
  // One line per kind of failure: a server that sends a bad body sends it
  // as every tile.
  {
    std::lock_guard lock(mutex_);
    bool& logged = logged_[static_cast<std::size_t>(failure)];
    if (logged) return;
    logged = true;
  }
  switch (failure) {
    case Failure::Crashed:
      log::line(spdlog::level::warn, kTarget, "image decoder died; the decode failed", {{"status", std::string(detail)}});
      break;
    case Failure::TimedOut:
      log::line(spdlog::level::warn, kTarget, "image decode took too long; decoder killed",
                {{"limit_ms", std::to_string(options_.time_limit.count())}});
      break;
    case Failure::OverBudget:
      log::line(spdlog::level::info, kTarget, "image decode refused past its memory budget",
                {{"budget_bytes", std::string(detail)}});
      break;
    case Failure::Unavailable:
      log::line(spdlog::level::err, kTarget, "image decoder cannot start",
                {{"error", std::string(detail)}, {"program", options_.program}});
      break;
    case Failure::Busy:
      log::line(spdlog::level::warn, kTarget, "no image decoder came free in time; the decode failed",
                {{"wait_ms", std::to_string(options_.wait_limit.count())}});
      break;
    case Failure::NotAnImage:
      break;
  }
}

std::expected<Pool::Worker, Failure> Pool::spawn() {
  int sv[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    note(Failure::Unavailable, std::strerror(errno));
    return std::unexpected(Failure::Unavailable);
  }
  const std::uint8_t* shared = nullptr;
  const int region = make_shared(shared);
  if (region < 0) {
    const int err = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    note(Failure::Unavailable, std::strerror(err));
    return std::unexpected(Failure::Unavailable);
  }
  // Its end of the socket and the shared region are the only descriptors it
  // inherits.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, sv[1], wire::kSocketFd);
  ::posix_spawn_file_actions_adddup2(&actions, region, wire::kSharedFd);
  // The program blocks SIGINT and SIGTERM in its threads and may ignore
  // others; the decoder starts with none blocked and all at their default.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = kProgramName;
  char* argv[] = {name.data(), nullptr};
  // An empty environment: nothing the program was started with (preloads,
  // sanitizer options) reaches the decoder.
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, options_.program.c_str(), &actions, &attr, argv, envp);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  ::close(region);
  if (err != 0) {
    ::close(sv[0]);
    unmap_shared(shared);
    note(Failure::Unavailable, std::strerror(err));
    return std::unexpected(Failure::Unavailable);
  }
  // Non-blocking, so that every wait on it is one of the deadline's polls.
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  std::lock_guard lock(mutex_);
  ++started_;
  return Worker{pid, sv[0], shared};
}

// An idle process has nothing to say: a socket that is readable or hung up
// belongs to one that died (a crash after its reply, a kill) or answered
// twice, and is not handed a decode.
bool Pool::idle_alive(const Worker& worker) const {
  pollfd p{worker.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::optional<int> Pool::end(const Worker& worker) {
  ::kill(worker.pid, SIGKILL);
  const auto status = reap(worker.pid);
  ::close(worker.fd);
  unmap_shared(worker.shared);
  return status;
}

std::expected<Pool::Worker, Failure> Pool::acquire(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    const bool freed =
        freed_.wait_until(lock, deadline, [&] { return !idle_.empty() || live_ < options_.max_processes; });
    --waiting_;
    if (!freed) {
      lock.unlock();
      note(Failure::Busy, {});
      return std::unexpected(Failure::Busy);
    }
    if (idle_.empty()) break;
    const Worker w = idle_.back();
    idle_.pop_back();
    if (idle_alive(w)) {
      busy_.push_back(w.pid);
      return w;
    }
    --live_;
    lock.unlock();
    end(w);
    lock.lock();
  }
  ++live_;
  lock.unlock();
  auto w = spawn();
  lock.lock();
  if (!w) {
    --live_;
    freed_.notify_one();
    return w;
  }
  busy_.push_back(w->pid);
  return w;
}

void Pool::release(Worker worker) {
  std::lock_guard lock(mutex_);
  std::erase(busy_, worker.pid);
  idle_.push_back(worker);
  freed_.notify_one();
}

void Pool::discard_slot(int pid) {
  {
    std::lock_guard lock(mutex_);
    std::erase(busy_, pid);
    --live_;
  }
  freed_.notify_one();
}

std::expected<Pool::Reply, Failure> Pool::run(std::span<const std::uint8_t> body, Output output,
                                              const Limits& limits, Work* work) {
  if (body.empty() || body.size() > wire::kMaxBodyBytes || limits.max_side < 1 || limits.max_side > kMaxSide) {
    return std::unexpected(Failure::NotAnImage);
  }
  const auto wait_deadline = Clock::now() + options_.wait_limit;
  // A process can die between the look at it and the request: one that
  // never took the request is no verdict on the body, which goes to a new
  // one, once.
  std::expected<Worker, Failure> worker = std::unexpected(Failure::Unavailable);
  Io io = Io::Broken;
  Clock::time_point deadline;
  wire::RequestHeader request;
  request.output = static_cast<std::uint32_t>(output);
  request.max_side = limits.max_side;
  request.max_jpeg_scans = limits.max_jpeg_scans;
  request.budget_bytes = limits.budget_bytes;
  request.body_bytes = body.size();
  Reply reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    worker = acquire(wait_deadline);
    if (!worker) return std::unexpected(worker.error());
    {
      std::lock_guard lock(mutex_);
      request.serial = ++serial_;
    }
    deadline = Clock::now() + options_.time_limit;
    const std::span<const std::uint8_t> parts[] = {bytes_of(request), body};
    io = send_all(worker->fd, parts, deadline);
    const bool unsent = io == Io::Broken;
    if (io == Io::Done) io = recv_all(worker->fd, bytes_of(reply.header), deadline);
    // An answer numbered before this request is a second answer to an
    // earlier one, which came too late to be seen while the process sat
    // idle: the process is not trusted again, and this body, which it never
    // answered, goes to a new one.
    const bool stale = io == Io::Done && reply.header.serial < request.serial;
    if ((!unsent && !stale) || attempt == 1) break;
    end(*worker);
    discard_slot(worker->pid);
  }
  bool fits = io != Io::Done || reply.header.serial == request.serial;
  if (io == Io::Done && fits && reply.header.status == static_cast<std::uint32_t>(wire::Status::Ok)) {
    fits = wire::reply_ok(reply.header, output, limits);
    if (fits && output == Output::GifFrame) io = recv_all(worker->fd, reply.palette, deadline);
    // Within the region: reply_ok holds the samples to the picture's size,
    // and no picture is larger than the region.
    if (fits && io == Io::Done) {
      reply.samples.assign(worker->shared, worker->shared + reply.header.sample_bytes);
    }
  }
  if (io == Io::Done && fits) {
    release(*worker);
    if (work != nullptr) *work = {reply.header.peak_bytes, reply.header.allocations};
    if (reply.header.status == static_cast<std::uint32_t>(wire::Status::Ok)) return reply;
    if (reply.header.status == static_cast<std::uint32_t>(wire::Status::OverBudget)) {
      note(Failure::OverBudget, std::to_string(limits.budget_bytes));
      return std::unexpected(Failure::OverBudget);
    }
    return std::unexpected(Failure::NotAnImage);
  }
  // A process that broke off, answered out of line or ran late is not
  // trusted with another decode.
  const auto status = end(*worker);
  discard_slot(worker->pid);
  if (io == Io::Late) {
    note(Failure::TimedOut, {});
    return std::unexpected(Failure::TimedOut);
  }
  note(Failure::Crashed, fits ? describe(status) : "reply out of line");
  return std::unexpected(Failure::Crashed);
}

std::expected<image::Pixels, Failure> Pool::decode_pixels(std::span<const std::uint8_t> body, Output output,
                                                          const Limits& limits, Work* work) {
  if (output == Output::GifFrame) return std::unexpected(Failure::NotAnImage);
  auto reply = run(body, output, limits, work);
  if (!reply) return std::unexpected(reply.error());
  image::Pixels px;
  px.width = reply->header.width;
  px.height = reply->header.height;
  px.channels = reply->header.channels;
  px.samples = std::move(reply->samples);
  return px;
}

std::expected<image::GifFrame, Failure> Pool::decode_gif_frame(std::span<const std::uint8_t> body,
                                                               const Limits& limits, Work* work) {
  auto reply = run(body, Output::GifFrame, limits, work);
  if (!reply) return std::unexpected(reply.error());
  image::GifFrame frame;
  frame.screen_width = reply->header.screen_width;
  frame.screen_height = reply->header.screen_height;
  frame.left = reply->header.left;
  frame.top = reply->header.top;
  frame.width = reply->header.width;
  frame.height = reply->header.height;
  frame.transparent = reply->header.transparent;
  for (std::size_t i = 0; i < frame.palette.size(); ++i) {
    frame.palette[i] = {reply->palette[i * 3], reply->palette[i * 3 + 1], reply->palette[i * 3 + 2]};
  }
  frame.indices = std::move(reply->samples);
  return frame;
}

namespace {

Pool* make_shared_pool(std::size_t max_processes) {
  Options options;
  options.max_processes = max_processes;
  return new Pool(std::move(options));
}

}  // namespace

Pool& shared(Lane lane) {
  // Eight tile fetches decode side by side through four processes. The
  // station samplers decode one image at a time each, and there are two.
  static Pool* const tiles = make_shared_pool(4);
  static Pool* const stations = make_shared_pool(2);
  static const bool closed_at_exit = [] {
    // No decoder process outlives the program as a zombie waiting for
    // whoever adopts it.
    std::atexit([] {
      tiles->close_idle();
      stations->close_idle();
    });
    return true;
  }();
  (void)closed_at_exit;
  return lane == Lane::Stations ? *stations : *tiles;
}

}  // namespace tesk_util::decoder
