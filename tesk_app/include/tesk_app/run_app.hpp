#pragma once
// The program's entry and its start-up sequence, on the main thread (which
// becomes the user-interface thread).

#include "tesk_app/tesk_app.hpp"
#include "tesk_config/config.hpp"
#include "tesk_util/error.hpp"

#include <atomic>
#include <filesystem>
#include <string>

namespace quorvel {

// The window's built-in default inner size, in points.
inline constexpr int kDefaultWindowWidth = 1280;
inline constexpr int kDefaultWindowHeight = 720;

// The start-up work before the window opens, from the resource root and
// the loaded configuration: everything the creation step hands to `TeskApp`.
// Fails only when the async run time cannot be created.
tesk_util::Result<StartupState> prepare_startup(const std::filesystem::path& root, tesk_config::AppConfig config);

// The whole start-up; returns when the window has been closed. A set
// `stop_requested` (SIGINT, SIGTERM) closes the window.
tesk_util::Result<void> run_app(const std::atomic<bool>* stop_requested);

// "启动失败：", a line break and the error with its causes.
std::string startup_failure_message(const tesk_util::Error& error);

// The process entry: 0 after the window closed, 1 after a start-up error
// (reported on the error stream).
int main();

}  // namespace quorvel
