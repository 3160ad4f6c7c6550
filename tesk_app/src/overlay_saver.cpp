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

OverlaySaver::OverlaySaver(Savers savers, Report report)
    : savers_(std::move(savers)), report_(std::move(report)), thread_([this] { run(); }) {}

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
    if (!jobs_.empty() && !jobs_.back().done) {
      // Not begun yet: the newer configuration holds the older one's changes.
      OverlaySave& waiting = jobs_.back().save;
      waiting.config = std::move(save.config);
      waiting.window = waiting.window || save.window;
      waiting.whole = waiting.whole || save.whole;
      return;
    }
    jobs_.push_back({.save = std::move(save), .done = nullptr});
  }
  wake_.notify_one();
}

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

OverlaySaver::Result OverlaySaver::carry_out(const OverlaySave& save) const {
  // Nothing may leave this thread as an exception: it would end the program.
  try {
    return save.whole ? savers_.whole(save.config) : savers_.window(save.config);
  } catch (const std::exception& e) {
    return tesk_util::fail(e.what());
  }
}

void OverlaySaver::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Result result = carry_out(job.save);
    if (job.done) {
      job.done->set_value(std::move(result));
    } else if (report_) {
      report_(job.save, result);
    }
  }
}

void OverlaySaver::log_outcome(const OverlaySave& save, const Result& result) {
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
