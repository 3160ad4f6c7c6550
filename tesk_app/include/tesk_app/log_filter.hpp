#pragma once
// Which events pass to the outputs, by module path and level. Built once at
// start-up from the configured level word or from the directives of the
// QUORVEL_LOG variable ("debug", "info,tesk_net=debug,tesk_audio::player=off",
// the syntax of SPDLOG_LEVEL). A directive names a module and covers the
// modules below it ("tesk_net" covers "tesk_net::sources::ws"); the longest
// matching name wins. Immutable after parsing: any thread may ask.

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::logging {

// The variable that, when it parses, decides the filter instead of the
// configured level.
inline constexpr const char* kLogFilterVariable = "QUORVEL_LOG";

class LevelFilter {
 public:
  // Every module at `level` and above.
  explicit LevelFilter(spdlog::level::level_enum level = spdlog::level::info) : default_(level) {}

  // Nothing for a text that is empty or holds anything but level words and
  // module=level pairs separated by commas.
  static std::optional<LevelFilter> parse(std::string_view directives);

  bool allows(std::string_view module, spdlog::level::level_enum level) const;

  // The most verbose level any module may log at: loggers can reject
  // anything below it before formatting.
  spdlog::level::level_enum most_verbose() const;

 private:
  spdlog::level::level_enum default_;
  // Longest module name first.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> modules_;
};

// A level word as spdlog and the variable spell it: trace, debug, info,
// warn/warning, error/err, critical, off (ASCII case ignored).
std::optional<spdlog::level::level_enum> parse_level_word(std::string_view word);

}  // namespace quorvel::logging
