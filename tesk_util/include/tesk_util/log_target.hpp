#pragma once
// Log lines of the components under their own module paths. A line goes
// through the logger named for its target ("tesk_net::sources::ws",
// "tesk_map::fault_lines"): a logger registered under that name is used as
// is; otherwise a copy of the current default logger renamed to the target,
// so the line reaches whatever outputs, filter and level the shell set up,
// and the filter can tell the modules apart. The copy is renewed when the
// default logger is replaced (the shell at start-up, a test capturing lines)
// and takes the default's level on every call. Any thread.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_util::log {

// The logger whose lines carry `name` as their module path.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// A named field of a line. Values that are empty or hold a blank, a quote,
// "=" or a control character are written quoted and escaped: they carry
// server texts and paths, and a carriage return or a terminal escape in one
// must not forge or hide a line of the log.
struct Field {
  std::string_view key;
  std::string value;
};

// "message key=value …" at `level` from `target`; nothing is formatted when
// the level does not pass.
void line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
          std::span<const Field> fields);
inline void line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  line(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

// Appends `value` with line breaks, tabs and other control characters
// written as escapes (\n, \r, \t, \x1b), and with `quotes_too` also quotes and
// backslashes, for a value written between quotes.
void append_escaped(std::string& out, std::string_view value, bool quotes_too);

// `message` followed by the fields as `line` writes them.
std::string with_fields(std::string_view message, std::span<const Field> fields);

}  // namespace tesk_util::log
