#include "tesk_app/log_writer.hpp"

#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

namespace quorvel::logging {

namespace {

std::string masked(std::string_view bytes) {
  if (tesk_util::text::is_valid_utf8(bytes)) return tesk_util::log_sanitize::redact_secrets(bytes);
  return tesk_util::log_sanitize::redact_secrets(tesk_util::text::sanitize_utf8(bytes));
}

std::uint64_t lines_in(std::string_view bytes) {
  const auto n = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return std::max<std::uint64_t>(n, 1);
}

std::error_code out_of_memory() { return std::make_error_code(std::errc::not_enough_memory); }

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// How often a deleted or full log file whose successor cannot be made is
// tried again: a failing rename or open costs little once a second.
constexpr std::chrono::seconds kReopenRetry{1};
// Names tried for files renamed aside within the same second.
constexpr int kMaxAsideNames = 1000;

}  // namespace

std::error_code write_fd(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  std::error_code ec;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::system_category()};
      break;
    }
    if (n == 0) {
      ec = std::make_error_code(std::errc::io_error);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ec;
}

std::expected<int, std::error_code> open_log_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) {
    if (auto ec = write_fd(fd, kBom)) {
      ::close(fd);
      return std::unexpected(ec);
    }
  }
  return fd;
}

std::mutex& error_stream_lock() {
  static std::mutex lock;
  return lock;
}

FdLogFile::~FdLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

LogFile::Written FdLogFile::write_all(std::string_view bytes) {
  switch_file_if_due();
  Written out;
  out.error = write_fd(fd_, bytes, &out.bytes);
  if (out.bytes > 0) at_line_start_ = bytes[out.bytes - 1] == '\n';
  return out;
}

bool FdLogFile::may_retry() const {
  return last_failed_switch_ == std::chrono::steady_clock::time_point{} ||
         std::chrono::steady_clock::now() - last_failed_switch_ >= kReopenRetry;
}

void FdLogFile::switch_file_if_due() {
  struct stat st {};
  // One fstat a line: far cheaper than the write it comes with.
  if (path_.empty() || ::fstat(fd_, &st) != 0) return;
  const bool deleted = st.st_nlink == 0;
  // Only between lines, so that a line cut by a full disk or written in
  // pieces ends in the file it began in.
  const bool full = S_ISREG(st.st_mode) && at_line_start_ && static_cast<std::uint64_t>(st.st_size) > cap_;
  if ((!deleted && !full) || !may_retry()) return;
  if (!deleted) {
    // Another program writing the same log may have renamed it aside
    // already: the file now at the path is not ours to rename, we join it.
    struct stat at_path {};
    const bool ours =
        ::stat(path_.c_str(), &at_path) == 0 && at_path.st_dev == st.st_dev && at_path.st_ino == st.st_ino;
    if (ours && !rotate_log_aside(path_)) {
      // The lines go on in the full file rather than nowhere.
      last_failed_switch_ = std::chrono::steady_clock::now();
      return;
    }
    if (ours) sweep_old_logs(path_.parent_path(), keep_days_);
  }
  auto fd = open_log_for_append(path_);
  if (!fd) {
    // Its folder may be gone too: the lines go to the old file (deleted or
    // renamed aside) until the path can be created again.
    last_failed_switch_ = std::chrono::steady_clock::now();
    return;
  }
  ::close(fd_);
  fd_ = *fd;
  at_line_start_ = true;
  last_failed_switch_ = {};
}

std::expected<std::filesystem::path, std::error_code> rotate_log_aside(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char stamp[32] = "1970-01-01-000000";
  if (::localtime_r(&now, &tm) != nullptr) ::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
  const std::string name = file.filename().string();
  std::string_view rest = name;
  if (rest.starts_with("log.")) rest.remove_prefix(4);
  for (int n = 1; n <= kMaxAsideNames; ++n) {
    const std::filesystem::path aside =
        file.parent_path() /
        (n == 1 ? fmt::format("log.{}.{}", stamp, rest) : fmt::format("log.{}-{}.{}", stamp, n, rest));
    const std::error_code ec = tesk_util::file::rename_no_replace(file, aside);
    if (!ec) return aside;
    if (ec != std::errc::file_exists) return std::unexpected(ec);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// [file writer]

struct SafeFileWriter::Inner {
  std::mutex mutex;
  std::string buffer;
  std::unique_ptr<LogFile> file;
  std::size_t cap = 0;
  std::uint64_t lost = 0;
  // The last write to the file failed. Only then does the cap hold: lines
  // that cannot be written pile up, lines that can are taken whole.
  bool failing = false;
  // A failed write left the start of a line in the file without its end.
  bool line_cut = false;
};

SafeFileWriter::SafeFileWriter(std::unique_ptr<LogFile> file, std::size_t buffer_cap)
    : inner_(std::make_shared<Inner>()) {
  inner_->buffer.reserve(512);
  inner_->file = std::move(file);
  inner_->cap = buffer_cap;
}

std::error_code SafeFileWriter::write_line_start(Inner& in, std::string_view text) {
  // A full disk keeps the start of the line it was given. That piece is
  // ended first, or the next line would run on from it.
  if (in.line_cut) {
    const auto end = in.file->write_all("\n");
    in.failing = static_cast<bool>(end.error);
    if (end.error) return end.error;
    in.line_cut = false;
  }
  const auto out = in.file->write_all(text);
  in.failing = static_cast<bool>(out.error);
  if (out.error && out.bytes > 0) in.line_cut = text[out.bytes - 1] != '\n';
  return out.error;
}

std::error_code SafeFileWriter::write_masked(Inner& in, std::string_view bytes) {
  return write_line_start(in, masked(bytes));
}

bool SafeFileWriter::disk_works_again(Inner& in) {
  if (in.lost > 0) return !report_lost(in);
  if (in.buffer.empty()) return false;
  if (write_masked(in, in.buffer)) return false;
  in.buffer.clear();
  return true;
}

std::error_code SafeFileWriter::report_lost(Inner& in) {
  if (in.lost == 0) return {};
  const std::string message = with_fields("log lines lost while the log file could not be written",
                                          {number("count", in.lost)});
  const spdlog::details::log_msg msg(spdlog::log_clock::now(), spdlog::source_loc{}, "quorvel::logging",
                                     spdlog::level::warn, message);
  std::string line;
  append_line(line, msg, false);
  auto ec = write_line_start(in, line);
  if (!ec) in.lost = 0;
  return ec;
}

std::error_code SafeFileWriter::write(std::string_view bytes) {
  Inner& in = *inner_;
  std::lock_guard lock(in.mutex);
  try {
    if (in.failing && in.buffer.size() + bytes.size() > in.cap && !disk_works_again(in)) {
      in.lost += lines_in(bytes);
      return std::make_error_code(std::errc::no_buffer_space);
    }
    in.buffer.append(bytes);
    if (in.buffer.size() > kLineBufferLimit) {
      if (auto ec = report_lost(in)) return ec;
      if (auto ec = write_masked(in, in.buffer)) return ec;
      in.buffer.clear();
      return {};
    }
    std::size_t start = 0;
    std::error_code result;
    for (auto nl = in.buffer.find('\n'); nl != std::string::npos; nl = in.buffer.find('\n', start)) {
      const std::string_view line(in.buffer.data() + start, nl + 1 - start);
      start = nl + 1;
      result = report_lost(in);
      if (!result) result = write_masked(in, line);
      if (result) {
        ++in.lost;
        break;
      }
    }
    in.buffer.erase(0, start);
    return result;
  } catch (const std::bad_alloc&) {
    ++in.lost;
    return out_of_memory();
  }
}

std::error_code SafeFileWriter::flush() {
  Inner& in = *inner_;
  std::lock_guard lock(in.mutex);
  try {
    if (auto ec = report_lost(in)) return ec;
    if (in.buffer.empty()) return {};
    if (auto ec = write_masked(in, in.buffer)) return ec;
    in.buffer.clear();
    return {};
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

std::uint64_t SafeFileWriter::unreported_lost_lines() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->lost;
}

// [console writer]

struct SafeStderr::Inner {
  std::mutex mutex;
  std::string buffer;
};

SafeStderr::SafeStderr(int fd, const std::atomic<bool>* enabled)
    : inner_(std::make_shared<Inner>()), fd_(fd), enabled_(enabled) {
  inner_->buffer.reserve(512);
}

std::error_code SafeStderr::emit(std::string_view bytes) {
  const std::string text = masked(bytes);
  std::lock_guard stream(error_stream_lock());
  return write_fd(fd_, text);
}

std::error_code SafeStderr::write(std::string_view bytes) {
  Inner& in = *inner_;
  std::lock_guard lock(in.mutex);
  try {
    in.buffer.append(bytes);
    if (in.buffer.size() > kLineBufferLimit) {
      std::string text;
      text.swap(in.buffer);
      in.buffer.reserve(512);
      if (!enabled_->load()) return {};
      return emit(text);
    }
    std::size_t start = 0;
    std::error_code result;
    for (auto nl = in.buffer.find('\n'); nl != std::string::npos; nl = in.buffer.find('\n', start)) {
      const std::string_view line(in.buffer.data() + start, nl + 1 - start);
      start = nl + 1;
      if (!enabled_->load()) continue;
      result = emit(line);
      if (result) break;
    }
    in.buffer.erase(0, start);
    return result;
  } catch (const std::bad_alloc&) {
    in.buffer.clear();
    return out_of_memory();
  }
}

std::error_code SafeStderr::flush() {
  Inner& in = *inner_;
  std::lock_guard lock(in.mutex);
  try {
    if (in.buffer.empty()) return {};
    std::string text;
    text.swap(in.buffer);
    if (!enabled_->load()) return {};
    return emit(text);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

}  // namespace quorvel::logging
