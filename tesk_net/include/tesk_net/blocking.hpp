#pragma once
// Runs a blocking callable on the run time's pool and awaits it from a feed
// task without holding a worker. The await honours cancellation: an aborted
// task continues at once and the callable's late result is discarded, so a
// hung resolver or request never delays a hub drop. A callable that can stop
// early (a libcurl transfer) is told through `cancelled`, so that it hands its
// pool thread back instead of holding it until its own time-out.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tesk_net {

// The value type must be default-constructible and movable. Exceptions of the
// callable are rethrown in the awaiting coroutine; a cancellation throws
// operation_aborted there.
//
// Pass the callable as a named variable (`std::move(job)`), not as a lambda
// written inside the co_await expression: g++ 12 mishandles class-type
// temporaries there.
template <class F, class T = std::invoke_result_t<std::decay_t<F>&>>
boost::asio::awaitable<T> run_blocking(boost::asio::thread_pool& pool, F&& callable,
                                       std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
  namespace asio = boost::asio;
  auto init = [&pool, cancelled, fn = std::decay_t<F>(std::forward<F>(callable))](auto handler) mutable {
    using Handler = decltype(handler);
    struct Pending {
      std::mutex mutex;
      std::optional<Handler> handler;
      std::optional<Handler> take() {
        std::lock_guard lock(mutex);
        std::optional<Handler> h = std::move(handler);
        handler.reset();
        return h;
      }
    };
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    auto pending = std::make_shared<Pending>();
    pending->handler.emplace(std::move(handler));
    // Completes on the awaiting coroutine's executor, never inline: the slot
    // handler must not clear itself while it runs.
    auto finish = [slot, ex](std::optional<Handler> h, std::exception_ptr e, T value) mutable {
      asio::post(ex, [slot, h = std::move(h), e, value = std::move(value)]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move (*h)(e, std::move(value));
      });
    };
    if (slot.is_connected()) {
      // Weak: the slot lives in the awaiting frame, which the handler owns; a
      // strong reference here would keep the frame alive for ever when the
      // job is discarded unrun (run time torn down).
      slot.assign([weak = std::weak_ptr<Pending>(pending), finish, cancelled](asio::cancellation_type) mutable {
        if (cancelled) cancelled->store(true, std::memory_order_release);
        const auto alive = weak.lock();
        if (!alive) return;
        if (auto h = alive->take()) {
          finish(std::move(h),
                 std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
                 T{});
        }
      });
    }
    asio::post(pool, [pending, finish, fn = std::move(fn)]() mutable {
      std::exception_ptr error;
      T value{};
      try {
        value = fn();
      } catch (...) {
        error = std::current_exception();
      }
      if (auto h = pending->take()) finish(std::move(h), error, std::move(value));
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
      std::move(init), asio::use_awaitable);
}

}  // namespace tesk_net
