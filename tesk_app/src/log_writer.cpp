#include "tesk_app/log_writer.hpp"

#include "tesk_app/log_format.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

#include <spdlog/details/log_msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

std::error_code write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::mutex& error_stream_lock() {
  static std::mutex lock;
  return lock;
}

FdLogFile::~FdLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FdLogFile::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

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
};

SafeFileWriter::SafeFileWriter(std::unique_ptr<LogFile> file, std::size_t buffer_cap)
    : inner_(std::make_shared<Inner>()) {
  inner_->buffer.reserve(512);
  inner_->file = std::move(file);
  inner_->cap = buffer_cap;
}

std::error_code SafeFileWriter::write_masked(Inner& in, std::string_view bytes) {
  const auto ec = in.file->write_all(masked(bytes));
  in.failing = static_cast<bool>(ec);
  return ec;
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
  auto ec = in.file->write_all(line);
  in.failing = static_cast<bool>(ec);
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
