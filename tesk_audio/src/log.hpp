#pragma once
// Loggers named for this component's log targets ("tesk_audio",
// "tesk_audio::router", "tesk_audio::player", "tesk_audio::tts_speak"),
// through the shared named-target helper. Any thread (the speech worker logs
// from its own).

#include "tesk_util/log_target.hpp"

#include <string_view>

namespace tesk_audio::log {

inline constexpr std::string_view kEngine = "tesk_audio";
inline constexpr std::string_view kRouter = "tesk_audio::router";
inline constexpr std::string_view kPlayer = "tesk_audio::player";
inline constexpr std::string_view kTts = "tesk_audio::tts_speak";

using tesk_util::log::target;

}  // namespace tesk_audio::log
