/*
 * Writes a log line as the target in brackets, the message, then key=value fields, such as rings=3
 * or name="a b". Values that would blur the field borders are quoted and escaped.
 */
#include "basemap_log.hpp"

#include <fmt/format.h>

namespace tesk_map::basemap_log {
namespace {

bool is_control(char c) {
  // Through unsigned char, bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass for
  // control characters.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

bool needs_quotes(std::string_view v) {
  // Quotes show that the value is empty rather than cut off.
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || is_control(c)) return true;
  }
  return false;
}

}  // namespace

void line(spdlog::level::level_enum level, std::string_view message, std::initializer_list<Field> fields) {
  // A shared handle: the loader thread may log while the default logger is replaced.
  const auto logger = spdlog::default_logger();
  // Checked before any formatting, so a filtered line costs little.
  if (logger == nullptr || !logger->should_log(level)) return;
  std::string out = fmt::format("[{}] {}", kTarget, message);
  for (const auto& f : fields) {
    if (!needs_quotes(f.value)) {
      out += fmt::format(" {}={}", f.key, f.value);
      continue;
    }
    out += fmt::format(" {}=\"", f.key);
    for (char c : f.value) {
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
  // Passed as an argument, so braces in a value are not read as placeholders.
  logger->log(level, "{}", out);
}

}  // namespace tesk_map::basemap_log
