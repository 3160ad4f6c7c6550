/*
 * Replaces spdlog's default logger with one that stores each line as "level [logger] text", and
 * puts the previous one back on destruction. Captures must therefore end in the reverse order of
 * their creation.
 */
#include "support/log_capture.hpp"

namespace tesk_test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> copy() {
    // base_sink holds this same mutex while it calls sink_it_, so a copy never meets a line being
    // added.
    std::lock_guard lock(this->mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string level(spdlog::level::to_string_view(msg.level).data(),
                      spdlog::level::to_string_view(msg.level).size());
    // The logger's name is the line's module path.
    lines_.push_back(level + " [" + std::string(msg.logger_name.data(), msg.logger_name.size()) + "] " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  // At the default level, debug and trace lines would be dropped before reaching the sink.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->copy(); }

// A line must contain every part, in any order; with no parts all lines match.
std::vector<std::string> LogCapture::matching(std::initializer_list<std::string_view> parts) const {
  std::vector<std::string> out;
  for (auto& line : sink_->copy()) {
    bool all = true;
    for (auto p : parts) all = all && line.find(p) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

}  // namespace tesk_test
