#pragma once
// The two byte writers behind the outputs. Each cuts what it receives into
// complete lines and masks every line with redact_secrets just before it
// leaves the process; bytes that are not UTF-8 become U+FFFD, a line is never
// dropped for its encoding.
//
// SafeFileWriter: the log file; called only by the file output's worker
// thread (its lock guards the buffer and the file).
// SafeStderr: the console (the error stream); called by every thread that
// logs, one whole line per call, so lines of different threads never mix.
// Both are shared handles: copies share one buffer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::logging {

// Whether console lines are written: false at process start, set by
// init_logging and after every settings save; read for every line.
inline std::atomic<bool> CONSOLE_ENABLED{false};

// A buffer holding more than this is written out whole, line end or not.
inline constexpr std::size_t kLineBufferLimit = 262'144;
// While the disk keeps failing the file writer's buffer stops growing here;
// later lines are dropped and counted until writing works again. A disk that
// works takes a line of any length.
inline constexpr std::size_t kFailingDiskBufferCap = 4u << 20;

// The log file is started afresh once it holds more than this; the full one
// is renamed aside (rotate_log_aside) and the retention sweep removes it after
// `keep_days`. Start-up reads and masks the whole file, so the cap is also
// what start-up may read: a full 4 MiB file is masked in about 50 ms on a
// busy desktop processor and needs about twice its size in memory for that
// moment, while it holds days of a quiet program's lines (a day offline with
// every link failing writes a few MiB).
inline constexpr std::uint64_t kLogFileCap = 4u << 20;

// Where the file writer's bytes go. Blocking.
class LogFile {
 public:
  struct Written {
    std::error_code error;
    // Bytes that reached the file, also when the write then failed (a disk
    // that filled up keeps the start of what it was given).
    std::size_t bytes = 0;
  };
  virtual ~LogFile() = default;
  // Writes all of `bytes`, or stops at the system's error.
  virtual Written write_all(std::string_view bytes) = 0;
};

// An open file descriptor, closed on destruction. Given its path, it opens
// the file anew (with the mark) when the file has been deleted meanwhile, so
// a log deleted to make room goes on in a new file, and once the file holds
// more than `cap` bytes it renames it aside and goes on in a new one. Both
// happen only between lines: a line is never split over two files. A failed
// reopening or renaming is tried again at most once a second; until then the
// lines go on where they went. After each renaming the folder is swept of
// log files older than `keep_days` (0 keeps them), as at start-up: a program
// left running for weeks would otherwise keep every one.
class FdLogFile final : public LogFile {
 public:
  explicit FdLogFile(int fd, std::filesystem::path path = {}, std::uint64_t cap = kLogFileCap,
                     std::uint64_t keep_days = 0)
      : fd_(fd), path_(std::move(path)), cap_(cap), keep_days_(keep_days) {}
  ~FdLogFile() override;
  FdLogFile(const FdLogFile&) = delete;
  FdLogFile& operator=(const FdLogFile&) = delete;
  Written write_all(std::string_view bytes) override;

 private:
  // Before a write: a new file when the old one was deleted or is full.
  void switch_file_if_due();
  bool may_retry() const;
  int fd_;
  std::filesystem::path path_;
  std::uint64_t cap_;
  std::uint64_t keep_days_;
  // The last write ended a line (or nothing was written yet).
  bool at_line_start_ = true;
  std::chrono::steady_clock::time_point last_failed_switch_{};
};

// Renames the log file `file` to a name beside it that the retention sweep
// removes: "log.<local date>-<HHMMSS>.<rest>", where <rest> is the file's
// name without a leading "log." ("log.txt" becomes "log.2025-03-01-081530.txt",
// "app.log" becomes "log.2025-03-01-081530.app.log"). A name already taken
// gets "-2", "-3"… after the time; nothing is ever replaced. Returns the new
// path.
std::expected<std::filesystem::path, std::error_code> rotate_log_aside(const std::filesystem::path& file);

// Writes `bytes` whole to `fd`, retrying short writes and EINTR; `written`,
// when given, receives how many bytes were written, also on failure.
std::error_code write_fd(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Opens the log file for appending, creating it (0666 before the file-mode
// mask) and writing the byte-order mark when it is new or empty.
std::expected<int, std::error_code> open_log_for_append(const std::filesystem::path& path);

// The lock every writer of whole lines to the error stream holds, so a
// console line and a panic report never cut into each other.
std::mutex& error_stream_lock();

class SafeFileWriter {
 public:
  explicit SafeFileWriter(std::unique_ptr<LogFile> file, std::size_t buffer_cap = kFailingDiskBufferCap);

  // Takes a block of bytes (in practice one line). A failed write loses the
  // line it tried; bytes after it wait in the buffer.
  std::error_code write(std::string_view bytes);
  // Writes whatever waits in the buffer, and the count of lost lines when
  // there is one to report.
  std::error_code flush();

  // Lines lost to failed writes or to the full buffer and not yet reported
  // in the file.
  std::uint64_t unreported_lost_lines() const;

 private:
  struct Inner;
  // Writes `text`, which begins a line, to the file.
  std::error_code write_line_start(Inner& in, std::string_view text);
  std::error_code write_masked(Inner& in, std::string_view bytes);
  std::error_code report_lost(Inner& in);
  // After a failed write: tries the disk again with what waits (the count of
  // lost lines, else the buffer); true when that was written.
  bool disk_works_again(Inner& in);
  std::shared_ptr<Inner> inner_;
};

class SafeStderr {
 public:
  // `fd` is the error stream except in tests.
  explicit SafeStderr(int fd = 2, const std::atomic<bool>* enabled = &CONSOLE_ENABLED);

  std::error_code write(std::string_view bytes);
  std::error_code flush();

 private:
  struct Inner;
  std::error_code emit(std::string_view bytes);
  std::shared_ptr<Inner> inner_;
  int fd_;
  const std::atomic<bool>* enabled_;
};

}  // namespace quorvel::logging
