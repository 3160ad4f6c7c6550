#pragma once
// The program's reports on the error stream that do not go through the
// logger: the fatal report at a start-up failure. Any thread.

#include <string_view>

namespace quorvel::logging {

// Writes "{title}: {message}" and a line break to `fd` in one write, so
// lines of other threads cannot cut into it. Returns false when the write
// failed or was short.
bool write_fatal_report(int fd, std::string_view title, std::string_view message);

// The fatal report on the error stream. Opens no window.
void show_fatal_dialog(std::string_view title, std::string_view message);

}  // namespace quorvel::logging
