#pragma once
// Feed tasks: one coroutine each, on its own strand of the run time, with an
// abort that works from any thread.
//
// `TaskHandle` is held by the hub on the user-interface thread; `abort()` never
// waits. It marks the task stopped at once (so the task sends and logs nothing
// more), then, on the task's strand, emits a terminal cancellation into the
// operation the coroutine is awaiting and runs the task's closer, which drops
// any open socket. Operations that ignore cancellation (a Beast read, a TLS
// handshake) therefore still end at once.
//
// `TaskScope` lives inside the task and is used only on its strand, except
// `stopped()`, which any thread may read.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tesk_net {

class Runtime;

using TaskExecutor = boost::asio::strand<boost::asio::io_context::executor_type>;

class TaskScope {
 public:
  TaskScope(Runtime& runtime, TaskExecutor strand, std::string name);

  Runtime& runtime() const { return *runtime_; }
  const TaskExecutor& strand() const { return strand_; }
  const std::string& name() const { return name_; }

  // True once the task was aborted; after that it must not send or log.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Throws operation_aborted when stopped: a suspension point of our own.
  void throw_if_stopped() const;

  // What drops the task's open connection on abort (strand only). A task
  // without a connection clears it.
  void set_closer(std::function<void()> closer) { closer_ = std::move(closer); }
  void clear_closer() { closer_ = nullptr; }

 private:
  friend class TaskHandle;
  friend struct TaskControl;

  Runtime* runtime_;
  TaskExecutor strand_;
  std::string name_;
  std::atomic<bool> stopped_{false};
  std::function<void()> closer_;
};

struct TaskControl;

// Holds the task weakly: the running coroutine owns it, so a handle that
// outlives the run time (or the task) is harmless.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(const std::shared_ptr<TaskControl>& control, std::string name)
      : control_(control), name_(std::move(name)) {}

  // Stops the task; returns at once. Safe to call twice or on an empty handle.
  void abort();
  // True once the coroutine has returned or unwound.
  bool finished() const;
  const std::string& name() const { return name_; }

 private:
  std::weak_ptr<TaskControl> control_;
  std::string name_;
};

using TaskBody = std::function<boost::asio::awaitable<void>(TaskScope&)>;

// Starts `body` on a new strand of `runtime`. An exception that escapes the
// body (other than through an abort) is logged as "panic" and ends only this
// task.
TaskHandle spawn_task(Runtime& runtime, std::string name, TaskBody body);

}  // namespace tesk_net
