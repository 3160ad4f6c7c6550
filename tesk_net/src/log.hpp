#pragma once
// Log lines of the feed connections: a target (the module path), a message
// and named fields, written as `message key=value …` through a copy of the
// process-wide spdlog logger named for the target (the line's module path),
// whose outputs redact every line again.
// Callers pass addresses through redact_url and error texts through
// redact_secrets where the line's definition says so. Any thread.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_net::detail {

// The logger whose lines carry `target` as their module path: a copy of the
// current default logger renamed to it, renewed when the default changes.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

struct LogField {
  std::string_view key;
  std::string value;
};

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields = {});
void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::span<const LogField> fields);

}  // namespace tesk_net::detail
