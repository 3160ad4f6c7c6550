/*
 * Writes one log line as `[target] message key=value …` to spdlog's default logger, quoting and
 * escaping the field values that need it.
 */
#include "layer_log.hpp"

#include <fmt/format.h>

namespace tesk_map::layer_log {
namespace {

bool is_control(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// A backslash alone does not ask for quotes: a\b goes out as it is, and is doubled only inside a
// quoted value.
bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || is_control(c)) return true;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view v) {
  out += '"';
  for (char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_control(c)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void line(std::string_view target, spdlog::level::level_enum level, std::string_view message,
          std::initializer_list<Field> fields) {
  // A shared handle: background threads may log while the logger is replaced.
  const auto logger = spdlog::default_logger();
  if (logger == nullptr || !logger->should_log(level)) return;
  std::string out = fmt::format("[{}] {}", target, message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    if (needs_quotes(f.value)) {
      append_quoted(out, f.value);
    } else {
      out += f.value;
    }
  }
  // Passed as an argument, not as the format, so braces in a value are not parsed.
  logger->log(level, "{}", out);
}

}  // namespace tesk_map::layer_log
