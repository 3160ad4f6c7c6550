#include "log.hpp"

#include <fmt/format.h>

namespace tesk_net::detail {

namespace {
bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\t' || c == '\n') return true;
  }
  return false;
}
}  // namespace

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields) {
  log_line(level, target, message, std::span<const LogField>(fields.begin(), fields.size()));
}

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::span<const LogField> fields) {
  auto logger = spdlog::default_logger_raw();
  if (logger == nullptr || !logger->should_log(level)) return;
  std::string line = fmt::format("[{}] {}", target, message);
  for (const auto& f : fields) {
    if (needs_quotes(f.value)) {
      line += fmt::format(" {}=\"", f.key);
      for (char c : f.value) {
        if (c == '"' || c == '\\') line += '\\';
        if (c == '\n') {
          line += "\\n";
          continue;
        }
        line += c;
      }
      line += '"';
    } else {
      line += fmt::format(" {}={}", f.key, f.value);
    }
  }
  logger->log(level, "{}", line);
}

}  // namespace tesk_net::detail
