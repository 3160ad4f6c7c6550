#include "tesk_util/log_target.hpp"

#include <map>
#include <mutex>

namespace tesk_util::log {

namespace {

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || is_control(c)) return true;
  }
  return false;
}

struct Clone {
  std::weak_ptr<spdlog::logger> from;  // the default logger it copies
  std::shared_ptr<spdlog::logger> logger;
};

struct Clones {
  std::mutex mutex;
  std::map<std::string, Clone, std::less<>> by_name;
};

// Never destroyed: detached threads (map loaders, a lookup left behind at
// exit) may still log while the process ends.
Clones& clones() {
  static Clones* c = new Clones();
  return *c;
}

}  // namespace

void append_escaped(std::string& out, std::string_view value, bool quotes_too) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (quotes_too && (ch == '"' || ch == '\\')) {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (is_control(ch)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  if (auto registered = spdlog::get(std::string(name))) return registered;
  auto def = spdlog::default_logger();
  // Gone only after spdlog::shutdown: the line has nowhere to go.
  if (!def) return std::make_shared<spdlog::logger>(std::string(name));
  Clones& all = clones();
  std::lock_guard lock(all.mutex);
  auto it = all.by_name.find(name);
  if (it == all.by_name.end()) it = all.by_name.emplace(std::string(name), Clone{}).first;
  Clone& c = it->second;
  if (c.from.lock() != def || !c.logger) {
    c.from = def;
    c.logger = def->clone(std::string(name));
  }
  c.logger->set_level(def->level());
  return c.logger;
}

std::string with_fields(std::string_view message, std::span<const Field> fields) {
  std::string out(message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    if (needs_quotes(f.value)) {
      out += '"';
      append_escaped(out, f.value, true);
      out += '"';
    } else {
      out += f.value;
    }
  }
  return out;
}

void line(spdlog::level::level_enum level, std::string_view target_name, std::string_view message,
          std::span<const Field> fields) {
  const auto logger = target(target_name);
  if (!logger->should_log(level)) return;
  logger->log(level, "{}", with_fields(message, fields));
}

}  // namespace tesk_util::log
