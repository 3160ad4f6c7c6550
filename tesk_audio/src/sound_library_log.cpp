#include "sound_library_log.hpp"

#include "log.hpp"
#include "tesk_util/log_target.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include <alsa/error.h>

namespace tesk_audio::player {

namespace {

// The messages logged so far. Process-wide, as the library's handler is.
struct Said {
  // Its messages come from a fixed set of places; past this many, new ones
  // are still logged but no longer remembered.
  static constexpr std::size_t kRemembered = 256;
  std::mutex mutex;
  std::unordered_set<std::string> messages;
};

Said& said() {
  static Said s;
  return s;
}

void to_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  const auto logger = log::target(log::kPlayer);
  if (!logger->should_log(spdlog::level::debug)) return;
  // Its messages are short; a longer one is cut rather than split.
  char text[512] = {};
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
  }
  std::string message = text;
  if (err != 0) {
    message += ": ";
    message += snd_strerror(err);
  }
  std::string at = std::string(file != nullptr ? file : "?") + ":" + std::to_string(line);
  {
    Said& s = said();
    const std::lock_guard lock(s.mutex);
    std::string key = at + " " + message;
    if (s.messages.contains(key)) return;
    if (s.messages.size() < Said::kRemembered) s.messages.insert(std::move(key));
  }
  tesk_util::log::line(spdlog::level::debug, log::kPlayer, "sound library",
                       {{"text", std::move(message)}, {"at", std::move(at)},
                        {"function", function != nullptr ? function : "?"}});
}

}  // namespace

void route_sound_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&to_log); });
}

}  // namespace tesk_audio::player
