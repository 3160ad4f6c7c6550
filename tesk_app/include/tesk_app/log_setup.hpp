#pragma once
// Logging set-up at start-up, the log file's place and upkeep, and the
// settings action that opens the log folder.
//
// init_logging runs once, on the start-up thread, after the configuration is
// loaded and before anything else logs; from then on every thread may log
// through spdlog (module path = logger name, see log_format.hpp). The
// returned LogGuard belongs to the application object, which destroys it
// last: its destruction writes out the queued file lines (bounded in time)
// and stops the file worker. Lines logged after that are dropped from the
// file; the console output goes on.

#include "tesk_app/log_sinks.hpp"
#include "tesk_config/config.hpp"
#include "tesk_util/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::logging {

// The log file's name in its folder.
inline constexpr std::string_view kLogFileName = "log.txt";

// Owns the file output's worker. Move-only; may be empty (no log file).
class LogGuard {
 public:
  LogGuard() = default;
  explicit LogGuard(std::shared_ptr<FileQueue> queue) : queue_(std::move(queue)) {}
  ~LogGuard();
  LogGuard(LogGuard&& other) noexcept = default;
  LogGuard& operator=(LogGuard&& other) noexcept;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

  bool writes_file() const { return queue_ != nullptr; }

 private:
  std::shared_ptr<FileQueue> queue_;
};

// Never fails: a problem with the log file is reported on the error stream
// and only the file output is left out.
[[nodiscard]] LogGuard init_logging(const std::filesystem::path& root, const tesk_config::LogConfig& log);

// The filter word for a configured level word: "error", "warn", "debug" or
// "trace" when the trimmed, ASCII-lower-cased word is one of them, else
// "info".
std::string level_token(std::string_view level);

// The log file the settings ask for, without probing.
std::filesystem::path preferred_log_file(const std::filesystem::path& root, std::string_view dir);
// The same with the per-user folder given (nothing when there is none).
std::filesystem::path preferred_log_file(const std::filesystem::path& root, std::string_view dir,
                                         const std::optional<std::filesystem::path>& user_dir);

// Creates the folder of `path` and proves a file can be written there.
bool ensure_parent_writable(const std::filesystem::path& path);

// The folder to show when the user asks to open the log folder.
std::filesystem::path resolve_log_dir(const std::filesystem::path& root, const tesk_config::LogConfig& log);

// Creates `dir` and opens it with "xdg-open" (no shell, not waited for; the
// child is reaped by a background thread).
tesk_util::Result<void> open_log_dir(const std::filesystem::path& dir);

// Deletes the log files the program writes or rotates ("quorvel.log",
// "quorvel.log.*", "log.txt.<digits>", "log.<YYYY-MM-DD>…") in `folder` when
// they are older than `keep_days` days. Never "log.txt" itself, nor any other
// file of the user's that merely begins with "log.".
void sweep_old_logs(const std::filesystem::path& folder, std::uint64_t keep_days);
// The same, with the current time given (nanoseconds since the epoch).
void sweep_old_logs(const std::filesystem::path& folder, std::uint64_t keep_days, std::chrono::nanoseconds now);
bool is_sweepable_log_name(std::string_view name);

// Rewrites an existing log file with its secrets masked and the byte-order
// mark in front, through a temporary file and a rename. A file larger than
// kLogFileCap is left alone (start-up renames such a file aside first).
void redact_existing_log(const std::filesystem::path& file);

// Waits at most `timeout` until the lines already queued for the file are
// written. For the panic report, which ends the process without unwinding.
bool flush_file_output(std::chrono::milliseconds timeout);

}  // namespace quorvel::logging
