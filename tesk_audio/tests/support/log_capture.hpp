#pragma once
// Captures every log line of the test as (target, level, message) by making a
// collecting sink the default logger; restores the previous one on scope exit.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_audio::test {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<CollectingSink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const { return sink_->lines(); }

  // Lines whose message starts with `prefix`.
  std::vector<LogLine> starting_with(std::string_view prefix) const {
    std::vector<LogLine> out;
    for (auto& l : lines()) {
      if (std::string_view(l.message).starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  // Lines at warn level or above.
  std::vector<LogLine> warnings() const {
    std::vector<LogLine> out;
    for (auto& l : lines()) {
      if (l.level >= spdlog::level::warn) out.push_back(l);
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<CollectingSink> sink_;
};

}  // namespace tesk_audio::test
