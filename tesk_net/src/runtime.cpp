#include "tesk_net/runtime.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_net {

std::chrono::steady_clock::duration TimeScale::real(std::chrono::nanoseconds nominal) const {
  const double ns = static_cast<double>(nominal.count()) * factor_;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(ns))));
}

std::chrono::nanoseconds TimeScale::nominal(std::chrono::steady_clock::duration real) const {
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(real).count()) / factor_;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(ns)));
}

namespace {
unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      time_(options_.time_scale),
      io_(static_cast<int>(worker_count(options_.worker_threads))),
      blocking_(std::max(1u, options_.blocking_threads)) {
  work_.emplace(io_.get_executor());
  const unsigned n = worker_count(options_.worker_threads);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  // Blocking jobs cannot be interrupted; a request in flight ends at its own
  // time-out. Their completions land in the stopped io_context and are
  // destroyed with it.
  blocking_.stop();
  blocking_.join();
}

}  // namespace tesk_net
