/*
 * Turns SIGINT and SIGTERM into a plain callback on a watcher thread, which may therefore lock or
 * allocate as a signal handler may not. Installing blocks both signals, opens a descriptor for
 * them and one for waking, then starts the thread; the destructor wakes and joins it before
 * closing either.
 */
#include "tesk_app/stop_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

tesk_util::Result<std::unique_ptr<StopSignals>> StopSignals::install(std::function<void()> on_stop) {
  std::unique_ptr<StopSignals> s(new StopSignals());
  s->on_stop_ = std::move(on_stop);
  const sigset_t set = stop_set();
  // The mask covers this thread and those it starts later, so install before other threads exist:
  // one with the signals unblocked could still take them by default action.
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return tesk_util::fail(std::string("block SIGINT and SIGTERM: ") + std::strerror(rc));
  }
  s->signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  s->wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (s->signal_fd_ < 0 || s->wake_fd_ < 0) return tesk_util::fail(errno_text("open the signal descriptors"));
  s->watcher_ = std::thread([p = s.get()] { p->watch(); });
  return s;
}

StopSignals::~StopSignals() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; a failure would leave
    // the join hanging, so retry only on interruption.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void StopSignals::watch() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake comes first, so a signal pending at teardown no longer runs the callback.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      // Stored before the flag: a reader that acquires the flag as true also sees the number.
      last_signal_.store(static_cast<int>(info.ssi_signo), std::memory_order_release);
      requested_.store(true, std::memory_order_release);
      if (on_stop_) on_stop_();
    }
  }
}

}  // namespace quorvel
