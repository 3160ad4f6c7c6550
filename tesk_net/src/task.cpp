/*
 * Runs a named coroutine on its own strand and lets other threads stop it or ask whether it has
 * ended. spawn_task puts the scope, cancellation signal and body in one shared control block,
 * which the running coroutine keeps alive while handles must lock their reference to reach it. An
 * abort sets the stop flag at once, then cancels on the strand; completion drops the body and
 * marks the task finished.
 */
#include "tesk_net/task.hpp"

#include <exception>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "log.hpp"
#include "tesk_net/runtime.hpp"

namespace tesk_net {

namespace asio = boost::asio;

struct TaskControl {
  TaskControl(Runtime& rt, std::string name)
      : scope(rt, asio::make_strand(rt.io()), std::move(name)) {}
  TaskScope scope;
  asio::cancellation_signal signal;  // strand only
  TaskBody body;
  std::atomic<bool> finished{false};
};

TaskScope::TaskScope(Runtime& runtime, TaskExecutor strand, std::string name)
    : runtime_(&runtime), strand_(std::move(strand)), name_(std::move(name)) {}

void TaskScope::throw_if_stopped() const {
  if (stopped()) throw boost::system::system_error(asio::error::operation_aborted);
}

void TaskHandle::abort() {
  const auto control = control_.lock();
  if (!control) return;
  // Only the first abort gets past the exchange, so the signal and closer fire once. The flag is
  // set before the post, so throw_if_stopped can throw before the strand reaches the handler.
  if (control->scope.stopped_.exchange(true, std::memory_order_acq_rel)) return;
  asio::post(control->scope.strand_, [c = control] {
    c->signal.emit(asio::cancellation_type::terminal);
    if (c->scope.closer_) {
      auto closer = std::move(c->scope.closer_);
      // A moved-from function has an unspecified value, so it is cleared explicitly before the
      // call.
      c->scope.closer_ = nullptr;
      closer();
    }
  });
}

bool TaskHandle::finished() const {
  const auto control = control_.lock();
  // An expired control block counts as finished.
  return !control || control->finished.load(std::memory_order_acquire);
}

TaskHandle spawn_task(Runtime& runtime, std::string name, TaskBody body) {
  auto control = std::make_shared<TaskControl>(runtime, std::move(name));
  control->body = std::move(body);
  TaskHandle handle(control, control->scope.name());
  // The coroutine holds `control` for its whole life, so the scope it was
  // handed stays valid however early the hub drops its handle.
  auto run = [control]() -> asio::awaitable<void> { co_await control->body(control->scope); };
  asio::co_spawn(control->scope.strand(), std::move(run),
                 asio::bind_cancellation_slot(control->signal.slot(), [control](std::exception_ptr e) {
                   // The body (with its sender and settings) goes now, not
                   // when the last handle does.
                   control->body = nullptr;
                   // The release store pairs with the acquire load in finished(), so a caller that
                   // sees true also sees the body already cleared.
                   control->finished.store(true, std::memory_order_release);
                   // After an abort any exception is dropped as part of stopping; otherwise it is
                   // logged and goes no further.
                   if (!e || control->scope.stopped()) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     detail::log_line(spdlog::level::err, "tesk_net", "panic",
                                      {{"task", control->scope.name()}, {"error", ex.what()}});
                   } catch (...) {
                     detail::log_line(spdlog::level::err, "tesk_net", "panic",
                                      {{"task", control->scope.name()}, {"error", "unknown"}});
                   }
                 }));
  return handle;
}

}  // namespace tesk_net
