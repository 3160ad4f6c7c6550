#include "sound_library_log.hpp"

#include "log.hpp"
#include "tesk_util/log_target.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <alsa/error.h>

namespace tesk_audio::player {

namespace {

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
  tesk_util::log::line(spdlog::level::debug, log::kPlayer, "sound library",
                       {{"text", std::move(message)},
                        {"at", std::string(file != nullptr ? file : "?") + ":" + std::to_string(line)},
                        {"function", function != nullptr ? function : "?"}});
}

}  // namespace

void route_sound_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&to_log); });
}

}  // namespace tesk_audio::player
