#pragma once
// The layering steps with their inputs from outside made explicit (the
// process environment, the error stream), so they can be exercised without
// touching the real environment.

#include "tesk_config/config.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tesk_config::layering {

// What the loader takes from the process environment. An unset variable is
// absent; so is a token that is not valid UTF-8, while the two folders are
// taken as the bytes the system gives.
struct ProcessEnv {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> refresh_token;  // TESK_REFRESH_TOKEN
  std::optional<std::string> access_token;   // TESK_ACCESS_TOKEN

  // Reads the variables; a missing or empty HOME falls back to the password
  // database.
  static ProcessEnv read();
};

std::optional<std::filesystem::path> config_base_dir(const ProcessEnv& env);
std::optional<std::filesystem::path> user_app_dir(const ProcessEnv& env);
std::vector<std::filesystem::path> legacy_user_config_paths(const ProcessEnv& env);

void apply_env_overrides(AppConfig& config, const ProcessEnv& env);

// `log_warnings`, when given, receives the warnings written on `err`.
AppConfig load_merged(const std::filesystem::path& base_path, const ProcessEnv& env, std::ostream& err,
                      std::vector<std::string>* log_warnings = nullptr);

// Saves into `app_dir` (none: "无法解析用户配置目录").
tesk_util::Result<std::filesystem::path> save_user_overlay(const AppConfig& config,
                                                           const std::optional<std::filesystem::path>& app_dir);
// The outcome names the copy that holds the file replaced, when it was the
// user's text; and, once, the copy the start kept, which the window's own
// saves (`save_user_overlay`) leave for the user's first save to name.
tesk_util::Result<OverlaySaved> save_user_overlay_outcome(const AppConfig& config,
                                                          const std::optional<std::filesystem::path>& app_dir,
                                                          bool name_start_copy = true);

tesk_util::Result<WindowSectionSave> save_window_section(const AppConfig& config,
                                                        const std::optional<std::filesystem::path>& app_dir);

inline constexpr std::string_view kInvalidCopySuffix = ".invalid";

}  // namespace tesk_config::layering
