/*
 * Builds the text of a log line: local time with milliseconds, level, module and message, with
 * colour escapes when asked for. Events logged with fields first have these joined to the message
 * as name=value pairs, then go to the module's logger. The spdlog formatter here and direct
 * callers share one line builder, so their layouts agree.
 */
#include "tesk_app/log_format.hpp"

#include <time.h>

namespace quorvel::logging {

namespace {

// Escape sequences of console lines.
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    // Covers err, critical and off, which level_word likewise folds into one word.
    default: return "\x1b[31m";
  }
}

// One event is one line: a message that spans lines (a configuration error
// quoting the lines around it, say) keeps its breaks as escapes, so every
// line of the file begins with its time, level and module.
void append_message(std::string& out, std::string_view message) {
  for (std::size_t from = 0;;) {
    const std::size_t at = message.find_first_of("\r\n", from);
    // When no break is left, at is npos and the count is clamped to the rest of the message.
    out.append(message.substr(from, at - from));
    if (at == std::string_view::npos) return;
    out += message[at] == '\n' ? "\\n" : "\\r";
    from = at + 1;
  }
}

}  // namespace

void append_local_time(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms_total / 1000;
  long long ms = ms_total % 1000;
  // Division truncates toward zero, so times before the epoch need a borrow: -1 ms gives secs 0
  // and ms -1, which become -1 and 999.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  // localtime_r takes a lock and may read the zone file: once per second and
  // thread is enough.
  thread_local long long cached_secs = -1;
  thread_local char cached[32] = {};
  thread_local std::size_t cached_len = 0;
  // An empty cache is refilled even when the seconds match, which covers a first call for second
  // -1 and a conversion that failed before.
  if (secs != cached_secs || cached_len == 0) {
    const auto tt = static_cast<time_t>(secs);
    struct tm tm {};
    if (::localtime_r(&tt, &tm) != nullptr) {
      cached_len = ::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &tm);
    } else {
      cached_len = 0;
    }
    cached_secs = secs;
  }
  out.append(cached, cached_len);
  out += '.';
  // Always three digits: 47 ms gives '0', '4', '7'.
  out += static_cast<char>('0' + ms / 100);
  out += static_cast<char>('0' + ms / 10 % 10);
  out += static_cast<char>('0' + ms % 10);
}

std::string LocalTimer::now() {
  std::string out;
  append_local_time(out, std::chrono::system_clock::now());
  return out;
}

std::string_view level_word(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    // Padded to five characters so that the modules line up.
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    default: return "ERROR";
  }
}

void append_line(std::string& out, const spdlog::details::log_msg& msg, bool colour) {
  const std::string_view module =
      msg.logger_name.size() == 0 ? kRootModule : std::string_view(msg.logger_name.data(), msg.logger_name.size());
  if (colour) out += kDim;
  append_local_time(out, msg.time);
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += level_colour(msg.level);
  out += level_word(msg.level);
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += kDim;
  out += module;
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  append_message(out, std::string_view(msg.payload.data(), msg.payload.size()));
  out += '\n';
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // Kept per thread and cleared for each message, so its capacity is reused.
  thread_local std::string line;
  line.clear();
  append_line(line, msg, colour_);
  dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(colour_); }

Field display(std::string_view name, std::string_view value) {
  Field f{name, {}};
  f.value.reserve(value.size());
  tesk_util::log::append_escaped(f.value, value, false);
  return f;
}

Field text(std::string_view name, std::string_view value) {
  // The value starts with the opening quote; the escaped text and closing quote are appended,
  // hence the two extra bytes reserved.
  Field f{name, "\""};
  f.value.reserve(value.size() + 2);
  tesk_util::log::append_escaped(f.value, value, true);
  f.value += '"';
  return f;
}

Field flag(std::string_view name, bool value) { return {name, value ? "true" : "false"}; }

// For example, "ready" with the fields n=3 and on=true becomes "ready n=3 on=true".
std::string with_fields(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    out += f.value;
  }
  return out;
}

void log_event(spdlog::level::level_enum level, std::string_view module, std::string_view message,
               std::initializer_list<Field> fields) {
  auto logger = target(module);
  // Checked first so that a line nobody wants costs no string building.
  if (!logger->should_log(level)) return;
  // The text goes in as an argument, so braces in it are not read as format placeholders.
  logger->log(level, "{}", with_fields(message, fields));
}

}  // namespace quorvel::logging
