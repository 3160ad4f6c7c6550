/*
 * Swaps the descriptor itself, so writes that bypass stdio are captured too, and restores the
 * saved one on destruction.
 */
#pragma once
// Sends the process's error stream (descriptor 2) to a file while alive.

#include "support/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvel::test {

class CaptureStderr {
 public:
  explicit CaptureStderr(std::filesystem::path file) : file_(std::move(file)) {
    // Text buffered earlier must still reach the old stream.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaptureStderr() {
    // Flushed before the swap back, so buffered text lands in the file.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;

  std::string text() const { return read_file(file_); }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace quorvel::test
