#pragma once
// Loggers named for this component's log targets ("tesk_audio",
// "tesk_audio::router", "tesk_audio::player", "tesk_audio::tts_speak").
// A logger registered under a target name is used as is; otherwise the line
// goes through a copy of the current default logger renamed to the target, so
// it reaches whatever sinks and level the application set up, even when it
// replaced the default logger after this component first logged. Any thread.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace tesk_audio::log {

inline constexpr std::string_view kEngine = "tesk_audio";
inline constexpr std::string_view kRouter = "tesk_audio::router";
inline constexpr std::string_view kPlayer = "tesk_audio::player";
inline constexpr std::string_view kTts = "tesk_audio::tts_speak";

std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace tesk_audio::log
