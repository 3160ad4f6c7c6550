/*
 * Saves configuration on a thread of its own, so that queueing a save doesn't wait for the file.
 * Callers put jobs into a queue guarded by the mutex, and run() takes them from the front, carries
 * them out without the lock and passes the outcome to the report or to the waiting caller. A
 * window save that was left alone is kept and retried until it gets another outcome or the saver
 * stops.
 */
#include "tesk_app/overlay_saver.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <utility>

namespace quorvel {

namespace {

std::string text(std::optional<float> v) { return v ? fmt::format("{}", *v) : "-"; }

}  // namespace

// run() may start before this constructor returns, so the members it reads must be declared ahead
// of thread_.
OverlaySaver::OverlaySaver(Savers savers, Report report, std::chrono::milliseconds left_alone_retry)
    : savers_(std::move(savers)),
      report_(std::move(report)),
      left_alone_retry_(left_alone_retry),
      thread_([this] { run(); }) {}

OverlaySaver::~OverlaySaver() { finish(); }

void OverlaySaver::queue_window(tesk_config::AppConfig config) {
  queue({.config = std::move(config), .window = true, .whole = false});
}

void OverlaySaver::queue_whole(tesk_config::AppConfig config) {
  queue({.config = std::move(config), .window = false, .whole = true});
}

void OverlaySaver::queue(OverlaySave save) {
  {
    const std::lock_guard lock(mutex_);
    // A job with a promise is never merged into, since its caller waits for the result of the
    // configuration it passed; the new save goes behind it.
    if (!jobs_.empty() && !jobs_.back().done) {
      // Not begun yet: the newer configuration holds the older one's changes.
      OverlaySave& waiting = jobs_.back().save;
      waiting.config = std::move(save.config);
      // The flags add up: a window save followed by a whole save becomes one job with both set,
      // which carry_out() performs as a whole save.
      waiting.window = waiting.window || save.window;
      waiting.whole = waiting.whole || save.whole;
      return;
    }
    jobs_.push_back({.save = std::move(save), .done = nullptr});
  }
  wake_.notify_one();
}

// Blocks until run() has set the promise, so calling it on the saver's own thread, for instance
// from the report, would wait for ever.
OverlaySaver::Result OverlaySaver::save_now(tesk_config::AppConfig config) {
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> outcome = done->get_future();
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return tesk_util::fail("the overlay saver has stopped");
    jobs_.clear();
    jobs_.push_back({.save = {.config = std::move(config), .window = false, .whole = true}, .done = std::move(done)});
  }
  wake_.notify_one();
  return outcome.get();
}

// Jobs still queued are carried out before the thread ends, because run() returns only once the
// queue is empty. A second call finds nothing to join, which lets the destructor follow an
// explicit finish().
void OverlaySaver::finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::size_t OverlaySaver::waiting() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

OverlayOutcome OverlaySaver::carry_out(const OverlaySave& save) const {
  // Nothing may leave this thread as an exception: it would end the program.
  try {
    if (save.whole) return {.result = savers_.whole(save.config), .left_alone = false};
    auto saved = savers_.window(save.config);
    if (!saved) return {.result = tesk_util::fail(std::move(saved.error())), .left_alone = false};
    if (saved->left_alone) return {.result = tesk_util::fail(*saved->left_alone), .left_alone = true};
    return {.result = tesk_config::OverlaySaved{.path = std::move(saved->path), .kept_copy = std::nullopt},
            .left_alone = false};
  } catch (const std::exception& e) {
    return {.result = tesk_util::fail(e.what()), .left_alone = false};
  }
}

void OverlaySaver::run() {
  for (;;) {
    Job job;
    bool last_try = false;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || !jobs_.empty(); };
      if (left_alone_) {
        // A timeout comes back with the queue still empty, and that is what leads to the retry
        // below.
        wake_.wait_for(lock, left_alone_retry_, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else if (left_alone_) {
        // Nothing else asked for: the window save left alone is tried again,
        // at the stop one last time.
        job.save = {.config = *left_alone_, .window = true, .whole = false};
        last_try = stopping_;
      } else {
        return;
      }
    }
    OverlayOutcome outcome = carry_out(job.save);
    // Taken before left_alone_ changes, to tell the first refusal from a repeated one. With two
    // refusals and then a success, the first and the last are reported and the second is silent.
    const bool heard_before = left_alone_.has_value();
    if (outcome.left_alone) {
      left_alone_ = job.save.config;
    } else {
      // Written, or failed on a file that reads: either way the file is no
      // longer waited for, and the outcome is reported as any other.
      left_alone_.reset();
    }
    // Without this a refusal at the stop would be retried without pause, as stopping_ already
    // satisfies the wait; cleared, the next pass returns.
    if (last_try) left_alone_.reset();
    if (job.done) {
      job.done->set_value(std::move(outcome.result));
    } else if (report_ && !(outcome.left_alone && heard_before)) {
      report_(job.save, outcome);
    }
  }
}

// A save left alone also carries an error, so it has to be tested before the plain failures.
void OverlaySaver::log_outcome(const OverlaySave& save, const OverlayOutcome& outcome) {
  const Result& result = outcome.result;
  if (outcome.left_alone) {
    spdlog::warn("用户配置暂不能写入窗口几何，未改动，待其可写入后再保存: {}", result.error().display());
    return;
  }
  if (!result) {
    if (save.whole) {
      spdlog::warn("保存侧栏/图例偏好失败: {}", result.error().display());
    } else {
      spdlog::warn("保存窗口几何失败: {}", result.error().display());
    }
    return;
  }
  if (save.window) {
    const tesk_config::WindowConfig& w = save.config.window;
    spdlog::debug("窗口几何已保存 w={} h={} x={} y={} maximized={}", w.width, w.height, text(w.x), text(w.y),
                  w.maximized);
  }
}

}  // namespace quorvel
