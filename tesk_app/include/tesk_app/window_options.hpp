#pragma once
// The window options start-up builds from the configuration: size, place,
// state, title, icon, drawing device and vertical sync. Pure apart from
// decoding the embedded icon; any thread.

#include "tesk_ui/native_window.hpp"

namespace tesk_config {
struct AppConfig;
}

namespace quorvel {

// Inner size limits in logical points.
inline constexpr int kMinWindowWidth = 640;
inline constexpr int kMaxWindowWidth = 7680;
inline constexpr int kMinWindowHeight = 480;
inline constexpr int kMaxWindowHeight = 4320;

// The options for `config` (whose language is already normalised). Fonts
// and the stop flag are left for the caller.
tesk_ui::NativeOptions window_options(const tesk_config::AppConfig& config);

}  // namespace quorvel
