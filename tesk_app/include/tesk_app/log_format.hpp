#pragma once
// The layout of one log line, shared by the console and the file output:
//
//   2025-03-01 08:15:30.125  INFO quorvel::logging: logging ready file=… level=info
//
// local time with milliseconds, the level word right-aligned to five
// characters, the module path (the spdlog logger's name), ": ", the message
// with its named fields, a line feed. Console lines colour the level word and
// dim the time stamp and the module path; file lines carry no escape codes.
// Stateless apart from a per-thread cache of the current second's text, so
// any thread may format.

#include "tesk_util/log_target.hpp"

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::logging {

// The module path for lines of a logger without a name (spdlog's own
// default logger).
inline constexpr std::string_view kRootModule = "quorvel";

// "%Y-%m-%d %H:%M:%S" and three digits of milliseconds, in local time.
void append_local_time(std::string& out, std::chrono::system_clock::time_point t);

// The formatter of the current local time for both outputs.
struct LocalTimer {
  static std::string now();
};

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR" (spdlog's critical counts as
// an error).
std::string_view level_word(spdlog::level::level_enum level);

// Appends one whole line, line feed included.
void append_line(std::string& out, const spdlog::details::log_msg& msg, bool colour);

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

// A named field of a log event, already rendered: values for display (paths,
// level words, locations, error texts) stand bare, plain texts are quoted
// with escapes, truth values read "true"/"false", numbers are decimal.
struct Field {
  std::string_view name;
  std::string value;
};
Field display(std::string_view name, std::string_view value);
Field text(std::string_view name, std::string_view value);
Field flag(std::string_view name, bool value);
template <std::integral T>
Field number(std::string_view name, T value) {
  return {name, std::to_string(value)};
}

// "message name=value …".
std::string with_fields(std::string_view message, std::initializer_list<Field> fields);

// The logger whose lines carry `target` as their module path: a logger
// registered under that name, else a copy of the current default logger
// renamed to it (kept, and renewed when the default logger is replaced).
using tesk_util::log::target;

// One event with named fields from module `module`.
void log_event(spdlog::level::level_enum level, std::string_view module, std::string_view message,
               std::initializer_list<Field> fields = {});

}  // namespace quorvel::logging
