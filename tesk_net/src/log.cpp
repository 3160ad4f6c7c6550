/*
 * Writes log lines made of a message followed by key=value fields, under a logger named after the
 * target. Those loggers are clones of spdlog's default logger, kept in a map behind a mutex and
 * renewed when the default is replaced. Values that could be misread are quoted and escaped.
 */
#include "log.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace tesk_net::detail {

namespace {
bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
  // the cast keeps UTF-8 text readable.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

bool needs_quotes(std::string_view v) {
  // An empty value is written as key="", so it still shows as a value.
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || is_control(c)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  struct Clone {
    std::weak_ptr<spdlog::logger> from;
    std::shared_ptr<spdlog::logger> logger;
  };
  static std::mutex mutex;
  static std::map<std::string, Clone, std::less<>> clones;
  auto def = spdlog::default_logger();
  // Gone only after spdlog::shutdown: the line has nowhere to go.
  if (!def) return std::make_shared<spdlog::logger>(std::string(target));
  std::lock_guard lock(mutex);
  auto it = clones.find(target);
  if (it == clones.end()) it = clones.emplace(std::string(target), Clone{}).first;
  // The weak pointer notices a replaced default logger without keeping the old one alive.
  if (it->second.from.lock() != def || !it->second.logger) it->second = {def, def->clone(std::string(target))};
  // Set on each call, because a clone keeps its own level and would miss later changes to the
  // default's.
  it->second.logger->set_level(def->level());
  return it->second.logger;
}

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields) {
  log_line(level, target, message, std::span<const LogField>(fields.begin(), fields.size()));
}

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
              std::span<const LogField> fields) {
  auto logger = target_logger(target);
  if (!logger->should_log(level)) return;
  std::string line(message);
  for (const auto& f : fields) {
    if (needs_quotes(f.value)) {
      line += fmt::format(" {}=\"", f.key);
      // Field values carry server texts: a carriage return or a terminal
      // escape must not forge or hide a line of the log.
      for (char c : f.value) {
        if (c == '"' || c == '\\') line += '\\';
        if (c == '\n') {
          line += "\\n";
        } else if (c == '\r') {
          line += "\\r";
        } else if (c == '\t') {
          line += "\\t";
        } else if (is_control(c)) {
          // An escape byte, 27, comes out as the four characters \x1b.
          line += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          line += c;
        }
      }
      line += '"';
    } else {
      line += fmt::format(" {}={}", f.key, f.value);
    }
  }
  // The line is passed as an argument, not as the format, so braces in a server's text are printed
  // as they are.
  logger->log(level, "{}", line);
}

}  // namespace tesk_net::detail
