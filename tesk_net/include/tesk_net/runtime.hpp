#pragma once
// The async run time of the feed connections: an io_context run by a few
// worker threads, where every feed task lives, and a separate pool for
// blocking work (libcurl requests, address resolution, token callables), so
// that a slow request never holds up a worker.
//
// Owned by the application object; created and destroyed on the user-interface
// thread. Destruction stops and joins the workers, then waits a short while
// (`blocking_grace`) for the blocking jobs in flight; a job still running
// then (a name lookup cannot be interrupted) is left to end on its own, and
// the pool and io_context it reaches stay alive for the rest of the process.
// Destruction must come after every hub built on it has been dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tesk_net {

// Maps the nominal durations of the feed tasks (back-off waits, watchdog
// limits, poll intervals) to real ones. Production runs at 1; tests shrink
// time so a 60 s back-off takes 60 ms.
class TimeScale {
 public:
  explicit TimeScale(double factor = 1.0) : factor_(factor > 0 ? factor : 1.0) {}
  double factor() const { return factor_; }
  std::chrono::steady_clock::duration real(std::chrono::nanoseconds nominal) const;
  std::chrono::nanoseconds nominal(std::chrono::steady_clock::duration real) const;

 private:
  double factor_;
};

struct RuntimeOptions {
  unsigned worker_threads = 0;  // 0: one per processor core, at least 2
  // Every HTTP poll, token exchange and WebSocket address lookup runs here,
  // and a request can hang until its time-out (up to 45 s). Enough threads
  // that all of them hanging at once still leaves room, so that a warning
  // feed's reconnect never queues behind a stuck poll.
  unsigned blocking_threads = 16;
  // How long destruction waits for blocking jobs still running. A lookup
  // waits for as long as the resolver does (several seconds per silent name
  // server), and closing the program must not wait for that.
  std::chrono::milliseconds blocking_grace{250};
  double time_scale = 1.0;
  // PEM file of the only certificates to trust; empty trusts the system store.
  // Tests point it at a certificate made at test time.
  std::string tls_ca_file;
  // Sees every back-off wait of a connection loop before it starts (link name,
  // nominal duration). Called on a worker thread.
  std::function<void(std::string_view, std::chrono::milliseconds)> wait_observer;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return *io_; }
  boost::asio::thread_pool& blocking() { return *blocking_; }
  const TimeScale& time() const { return time_; }
  const RuntimeOptions& options() const { return options_; }

 private:
  RuntimeOptions options_;
  TimeScale time_;
  // On the heap: left alive when a blocking job outlasts the grace.
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace tesk_net
