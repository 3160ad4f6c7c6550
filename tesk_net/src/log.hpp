#pragma once
// Log lines of the feed connections: a target (the module path), a message
// and named fields, written as `message key=value …` through the logger
// named for the target, whose outputs redact every line again.
// Callers pass addresses through redact_url and error texts through
// redact_secrets where the line's definition says so. Any thread.

#include "tesk_util/log_target.hpp"

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_net::detail {

// The logger whose lines carry `target` as their module path.
inline std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  return tesk_util::log::target(target);
}

using LogField = tesk_util::log::Field;

inline void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                     std::initializer_list<LogField> fields = {}) {
  tesk_util::log::line(level, target, message, fields);
}
inline void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                     std::span<const LogField> fields) {
  tesk_util::log::line(level, target, message, fields);
}

}  // namespace tesk_net::detail
