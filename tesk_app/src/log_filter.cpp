/*
 * Parses a comma-separated list of log directives and decides from it which lines pass. A bare
 * level word sets the default threshold, and module=level sets one for a module and its "::"
 * children. Parsing leaves the modules sorted by name length, and the lookup relies on that order
 * to stop at its first match.
 */
#include "tesk_app/log_filter.hpp"

#include "tesk_util/text.hpp"

#include <algorithm>

namespace quorvel::logging {

namespace {

bool valid_module(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_level_word(std::string_view word) {
  const std::string w = tesk_util::text::ascii_lower(word);
  if (w == "trace") return spdlog::level::trace;
  if (w == "debug") return spdlog::level::debug;
  if (w == "info") return spdlog::level::info;
  if (w == "warn" || w == "warning") return spdlog::level::warn;
  if (w == "error" || w == "err") return spdlog::level::err;
  if (w == "critical") return spdlog::level::critical;
  if (w == "off") return spdlog::level::off;
  return std::nullopt;
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
  LevelFilter filter;
  bool any = false;
  while (true) {
    const auto comma = directives.find(',');
    // Without a comma the count is npos, which substr cuts to the rest of the text.
    const std::string_view piece = tesk_util::text::trim(directives.substr(0, comma));
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        const auto level = parse_level_word(piece);
        if (!level) return std::nullopt;
        filter.default_ = *level;
      } else {
        const std::string_view module = tesk_util::text::trim(piece.substr(0, eq));
        const auto level = parse_level_word(tesk_util::text::trim(piece.substr(eq + 1)));
        // One bad directive rejects the whole list, so a filter is never half applied.
        if (!level || !valid_module(module)) return std::nullopt;
        auto same = std::find_if(filter.modules_.begin(), filter.modules_.end(),
                                 [&](const auto& m) { return m.first == module; });
        if (same != filter.modules_.end()) {
          same->second = *level;  // the last directive for a module wins
        } else {
          filter.modules_.emplace_back(std::string(module), *level);
        }
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  // A list of blanks and commas alone, such as " , ", counts as no filter at all.
  if (!any) return std::nullopt;
  // Longest names first: with "a=warn,a::b=debug", a line from a::b::c meets a::b before a and
  // gets debug.
  std::stable_sort(filter.modules_.begin(), filter.modules_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

bool LevelFilter::allows(std::string_view module, spdlog::level::level_enum level) const {
  if (level == spdlog::level::off) return false;
  spdlog::level::level_enum threshold = default_;
  for (const auto& [name, lvl] : modules_) {
    if (module.size() < name.size() || module.compare(0, name.size(), name) != 0) continue;
    const std::string_view rest = module.substr(name.size());
    // A prefix counts only at a module boundary: "net" covers "net" and "net::tcp" but not
    // "network".
    if (rest.empty() || rest.starts_with("::")) {
      threshold = lvl;
      break;
    }
  }
  return threshold != spdlog::level::off && level >= threshold;
}

spdlog::level::level_enum LevelFilter::most_verbose() const {
  auto lowest = default_;
  // spdlog orders its levels from trace up to off, so the smallest value lets the most through.
  for (const auto& m : modules_) lowest = std::min(lowest, m.second);
  return lowest;
}

}  // namespace quorvel::logging
