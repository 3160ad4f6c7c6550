#include "tesk_util/decoder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include <system_error>

#include "tesk_util/decoder_wire.hpp"
#include "tesk_util/log_target.hpp"

namespace tesk_util::decoder {

// [SECTION] Index
//   Finding the executable
//   Talking to a process: send and receive within a deadline
//   Pool: processes started on need, killed and reaped when they fail
//   Pool: the watcher, which reaps a process that died idle
//   Pool: one decode, step by step
//   The lanes' pools

namespace {

constexpr std::string_view kTarget = "tesk_util::decoder";
constexpr const char* kProgramName = "quorvel-decoder";

using Clock = std::chrono::steady_clock;

// Failures after which the process stays: it answered, and only the body
// was refused.
bool is_verdict(Failure failure) { return failure == Failure::NotAnImage || failure == Failure::OverBudget; }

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

// The sample region a decoder process leaves its pixels in: sealed at its
// size, so that the process cannot shrink it and make the program's reads
// fault. The program maps it read-only. Returns the descriptor for the
// process.
int make_sample_region(const std::uint8_t*& mapped) {
  const int fd = ::memfd_create("quorvel-decoder-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(wire::kSampleRegionBytes)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  void* p = ::mmap(nullptr, wire::kSampleRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  mapped = static_cast<const std::uint8_t*>(p);
  return fd;
}

void unmap_sample_region(const std::uint8_t* mapped) {
  if (mapped != nullptr) ::munmap(const_cast<std::uint8_t*>(mapped), wire::kSampleRegionBytes);
}

}  // namespace

// [SECTION] Pool

struct Pool::Exchange {
  Worker worker;
  wire::RequestHeader request;
  Clock::time_point deadline;  // the decode's time limit
  Io io = Io::Broken;          // how sending the body and reading the header went
  wire::ReplyHeader header;
};

struct Pool::Reply {
  wire::ReplyHeader header;
  std::array<std::uint8_t, wire::kPaletteBytes> palette{};
  std::vector<std::uint8_t> samples;
};

Pool::Pool(Options options) : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (options_.program.empty()) options_.program = default_program();
  options_.max_processes = std::max<std::size_t>(1, options_.max_processes);
}

Pool::~Pool() {
  close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Pool::close() {
  std::vector<Worker> idle;
  std::vector<int> lent;
  std::thread watcher;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    live_ -= idle.size();
    // A lent process is reaped only by its caller after the lock let go of
    // its entry, or here: its pid is still its own while the entry says it
    // is not ended.
    for (Lent& l : lent_) {
      if (l.ended_by_close) continue;
      ::kill(l.pid, SIGKILL);
      l.ended_by_close = true;
      lent.push_back(l.pid);
    }
    watcher.swap(watcher_);
  }
  freed_.notify_all();
  wake_watcher();
  if (watcher.joinable()) watcher.join();
  for (const Worker& w : idle) end_process(w);
  for (const int pid : lent) reap(pid);
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return unlisted_ == 0; });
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
  std::vector<int> pids;
  for (const Lent& l : lent_) {
    if (!l.ended_by_close) pids.push_back(l.pid);
  }
  return pids;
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
    case Failure::OutOfLine:
      log::line(spdlog::level::warn, kTarget, "image decoder answered out of line; decoder killed");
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
    case Failure::Closed:
      break;
  }
}

std::expected<Pool::Worker, Failure> Pool::spawn() {
  int sv[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    note(Failure::Unavailable, std::strerror(errno));
    return std::unexpected(Failure::Unavailable);
  }
  const std::uint8_t* region = nullptr;
  const int region_fd = make_sample_region(region);
  if (region_fd < 0) {
    const int err = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    note(Failure::Unavailable, std::strerror(err));
    return std::unexpected(Failure::Unavailable);
  }
  // Its end of the socket and the sample region are the only descriptors it
  // inherits.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, sv[1], wire::kSocketFd);
  ::posix_spawn_file_actions_adddup2(&actions, region_fd, wire::kSampleRegionFd);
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
  ::close(region_fd);
  if (err != 0) {
    ::close(sv[0]);
    unmap_sample_region(region);
    note(Failure::Unavailable, std::strerror(err));
    return std::unexpected(Failure::Unavailable);
  }
  // Non-blocking, so that every wait on it is one of the deadline's polls.
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  std::lock_guard lock(mutex_);
  ++started_;
  return Worker{pid, sv[0], region};
}

// An idle process has nothing to say: a socket that is readable or hung up
// belongs to one that died (a crash after its reply, a kill) or answered
// twice, and is not handed a decode.
bool Pool::idle_alive(const Worker& worker) {
  pollfd p{worker.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

void Pool::let_go(const Worker& worker) {
  ::close(worker.fd);
  unmap_sample_region(worker.region);
}

std::optional<int> Pool::end_process(const Worker& worker) {
  ::kill(worker.pid, SIGKILL);
  const auto status = reap(worker.pid);
  let_go(worker);
  return status;
}

void Pool::end_unlisted(std::unique_lock<std::mutex>& lock, const std::vector<Worker>& workers) {
  if (workers.empty()) return;
  unlisted_ += workers.size();
  lock.unlock();
  for (const Worker& w : workers) end_process(w);
  lock.lock();
  unlisted_ -= workers.size();
  settled_.notify_all();
  freed_.notify_all();
}

std::expected<Pool::Worker, Failure> Pool::acquire(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    const bool freed = freed_.wait_until(
        lock, deadline, [&] { return closed_ || !idle_.empty() || live_ < options_.max_processes; });
    --waiting_;
    if (closed_) return std::unexpected(Failure::Closed);
    if (!freed) {
      lock.unlock();
      note(Failure::Busy, {});
      return std::unexpected(Failure::Busy);
    }
    if (idle_.empty()) break;
    const Worker w = idle_.back();
    idle_.pop_back();
    if (idle_alive(w)) {
      lent_.push_back({w.pid});
      return w;
    }
    --live_;
    end_unlisted(lock, {w});
  }
  ++live_;
  ++unlisted_;
  lock.unlock();
  auto w = spawn();
  lock.lock();
  --unlisted_;
  settled_.notify_all();
  if (!w) {
    --live_;
    freed_.notify_one();
    return w;
  }
  // close() came while it started: it goes with the rest.
  if (closed_) {
    --live_;
    end_unlisted(lock, {*w});
    return std::unexpected(Failure::Closed);
  }
  lent_.push_back({w->pid});
  const auto watcher_failure = start_watcher();
  lock.unlock();
  if (watcher_failure) {
    log::line(spdlog::level::warn, kTarget,
              "image decoder watcher cannot start; a decoder that dies idle is replaced when next needed",
              {{"error", watcher_failure->message()}, {"code", std::to_string(watcher_failure->value())}});
  }
  return w;
}

void Pool::release(const Worker& worker) {
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    const auto lent = std::ranges::find(lent_, worker.pid, &Lent::pid);
    kept = !lent->ended_by_close;
    lent_.erase(lent);
    if (kept) {
      idle_.push_back(worker);
    } else {
      --live_;
    }
  }
  freed_.notify_one();
  if (kept) {
    wake_watcher();
  } else {
    let_go(worker);
  }
}

Pool::Ended Pool::retire(const Worker& worker) {
  Ended ended;
  {
    std::lock_guard lock(mutex_);
    const auto lent = std::ranges::find(lent_, worker.pid, &Lent::pid);
    ended.by_close = lent->ended_by_close;
    // Killed while its entry is still there, so that close() never takes the
    // pid for a process of its own; reaped outside the lock, as close() does.
    if (!ended.by_close) {
      ::kill(worker.pid, SIGKILL);
      ++unlisted_;
    }
    lent_.erase(lent);
    --live_;
  }
  if (!ended.by_close) ended.status = reap(worker.pid);
  let_go(worker);
  {
    std::lock_guard lock(mutex_);
    if (!ended.by_close) --unlisted_;
  }
  settled_.notify_all();
  freed_.notify_one();
  return ended;
}

// [SECTION] Pool: the watcher

std::optional<std::error_code> Pool::start_watcher() {
  // Without it a dead idle process is still found when it is next handed
  // out, only later; the next process started tries the watcher again.
  if (watcher_.joinable() || closed_ || wake_fd_ < 0) return std::nullopt;
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error& e) {
    if (watcher_failure_logged_) return std::nullopt;
    watcher_failure_logged_ = true;
    return e.code();
  }
  return std::nullopt;
}

void Pool::wake_watcher() const {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Pool::watch() {
  std::vector<pollfd> fds;
  std::unique_lock lock(mutex_);
  while (!closed_) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const Worker& w : idle_) fds.push_back({w.fd, POLLIN, 0});
    lock.unlock();
    if (::poll(fds.data(), fds.size(), -1) > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    lock.lock();
    // Looked at again under the lock: a socket polled above may have been
    // handed out since, or closed and its number given to a new process.
    std::vector<Worker> dead;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (idle_alive(*it)) {
        ++it;
        continue;
      }
      dead.push_back(*it);
      it = idle_.erase(it);
    }
    live_ -= dead.size();
    end_unlisted(lock, dead);
  }
}

// [SECTION] Pool: one decode, step by step

std::expected<Pool::Exchange, Failure> Pool::exchange(std::span<const std::uint8_t> body, Output output,
                                                      const Limits& limits) {
  const auto wait_deadline = Clock::now() + options_.wait_limit;
  Exchange ex;
  ex.request.output = static_cast<std::uint32_t>(output);
  ex.request.max_side = limits.max_side;
  ex.request.max_jpeg_scans = limits.max_jpeg_scans;
  ex.request.budget_bytes = limits.budget_bytes;
  ex.request.body_bytes = body.size();
  // A process can die between the look at it and the request: one that
  // never took the request is no verdict on the body, which goes to a new
  // one, once. So does a body whose answer is numbered before its request:
  // a second answer to an earlier one, which came too late to be seen while
  // the process sat idle. That process is not trusted again.
  for (int attempt = 0;; ++attempt) {
    auto worker = acquire(wait_deadline);
    if (!worker) return std::unexpected(worker.error());
    ex.worker = *worker;
    {
      std::lock_guard lock(mutex_);
      ex.request.serial = ++serial_;
    }
    ex.deadline = Clock::now() + options_.time_limit;
    const std::span<const std::uint8_t> parts[] = {bytes_of(ex.request), body};
    ex.io = send_all(ex.worker.fd, parts, ex.deadline);
    const bool unsent = ex.io == Io::Broken;
    if (ex.io == Io::Done) ex.io = recv_all(ex.worker.fd, bytes_of(ex.header), ex.deadline);
    const bool stale = ex.io == Io::Done && ex.header.serial < ex.request.serial;
    if ((!unsent && !stale) || attempt == 1) return ex;
    retire(ex.worker);
  }
}

// The reply is checked as a peer's would be: a process that a hostile body
// took over must not make the program read or allocate past the limits.
std::expected<Pool::Reply, Failure> Pool::check_reply(const Exchange& ex, Output output, const Limits& limits) {
  const auto broken = [](Io io) { return io == Io::Late ? Failure::TimedOut : Failure::Crashed; };
  if (ex.io != Io::Done) return std::unexpected(broken(ex.io));
  if (ex.header.serial != ex.request.serial) return std::unexpected(Failure::OutOfLine);
  switch (static_cast<wire::Status>(ex.header.status)) {
    case wire::Status::Ok:
      break;
    case wire::Status::OverBudget:
      return std::unexpected(Failure::OverBudget);
    default:
      return std::unexpected(Failure::NotAnImage);
  }
  if (!wire::reply_ok(ex.header, output, limits)) return std::unexpected(Failure::OutOfLine);
  Reply reply;
  reply.header = ex.header;
  if (output == Output::GifFrame) {
    const Io io = recv_all(ex.worker.fd, reply.palette, ex.deadline);
    if (io != Io::Done) return std::unexpected(broken(io));
  }
  // Within the region: reply_ok holds the samples to the picture's size,
  // and no picture is larger than the region.
  reply.samples.assign(ex.worker.region, ex.worker.region + reply.header.sample_bytes);
  return reply;
}

// A process that gave its verdict serves the next decode; one that broke
// off, ran late or answered out of line is not trusted with another.
std::expected<Pool::Reply, Failure> Pool::settle(const Worker& worker, std::expected<Reply, Failure> result,
                                                 const Limits& limits) {
  if (result || is_verdict(result.error())) {
    release(worker);
    if (!result && result.error() == Failure::OverBudget) note(Failure::OverBudget, std::to_string(limits.budget_bytes));
    return result;
  }
  const Ended ended = retire(worker);
  // Broken off by close(): the program is ending, and nothing went wrong.
  if (ended.by_close) return std::unexpected(Failure::Closed);
  note(result.error(), describe(ended.status));
  return result;
}

std::expected<Pool::Reply, Failure> Pool::run(std::span<const std::uint8_t> body, Output output,
                                              const Limits& limits, Work* work) {
  if (body.empty() || body.size() > wire::kMaxBodyBytes || limits.max_side < 1 || limits.max_side > kMaxSide) {
    return std::unexpected(Failure::NotAnImage);
  }
  auto ex = exchange(body, output, limits);
  if (!ex) return std::unexpected(ex.error());
  auto result = settle(ex->worker, check_reply(*ex, output, limits), limits);
  if ((result || is_verdict(result.error())) && work != nullptr) *work = {ex->header.peak_bytes, ex->header.allocations};
  return result;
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

// [SECTION] The lanes' pools

namespace {

Pool* make_lane_pool(std::size_t max_processes) {
  Options options;
  options.max_processes = max_processes;
  return new Pool(std::move(options));
}

}  // namespace

Pool& lane_pool(Lane lane) {
  // Eight tile fetches decode side by side through four processes. The
  // station samplers decode one image at a time each, and there are two.
  static Pool* const tiles = make_lane_pool(4);
  static Pool* const stations = make_lane_pool(2);
  static const bool closed_at_exit = [] {
    // No decoder process outlives the program, neither one spinning on a
    // hostile body until its CPU limit nor a zombie waiting for whoever
    // adopts it.
    std::atexit(close_lane_pools);
    return true;
  }();
  (void)closed_at_exit;
  return lane == Lane::Stations ? *stations : *tiles;
}

void close_lane_pools() {
  lane_pool(Lane::Tiles).close();
  lane_pool(Lane::Stations).close();
}

}  // namespace tesk_util::decoder
