/*
 * Joins a title and a message into one line and writes it straight to a file descriptor.
 */
#include "tesk_app/logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvel::logging {

bool write_fatal_report(int fd, std::string_view title, std::string_view message) {
  std::string line;
  line.reserve(title.size() + message.size() + 3);
  line.append(title).append(": ").append(message).push_back('\n');
  ssize_t n = 0;
  // Only a write interrupted before any byte went out is retried; a short write ends the loop and
  // returns false.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(line.size());
}

void show_fatal_dialog(std::string_view title, std::string_view message) {
  write_fatal_report(STDERR_FILENO, title, message);
}

}  // namespace quorvel::logging
