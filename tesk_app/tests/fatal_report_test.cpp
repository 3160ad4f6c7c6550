/*
 * Checks the text a start-up failure leaves behind: an error with its contexts becomes one
 * message, which is written to a file descriptor under the program's title and read back byte for
 * byte.
 */
#include "tesk_app/logging.hpp"
#include "tesk_app/run_app.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

TEST(FatalReport, StartupFailureIsTitleColonMessageWithCausesAndLineBreak) {
  tesk_util::Error error("No available video device");
  // Each context goes in front of what is there, so the one added last opens the line.
  error.context("initialise SDL video").context("open the window");
  const std::string message = quorvel::startup_failure_message(error);
  EXPECT_EQ(message, "启动失败：\nopen the window: initialise SDL video: No available video device");

  quorvel::test::TempDir t;
  const auto path = t.path() / "stderr";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(quorvel::logging::write_fatal_report(fd, "Quorvel", message));
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "Quorvel: 启动失败：\nopen the window: initialise SDL video: No available video device\n");
}

TEST(FatalReport, WriteFailureIsReported) {
  // Descriptor -1 is never open, so the write fails.
  EXPECT_FALSE(quorvel::logging::write_fatal_report(-1, "Quorvel", "x"));
}
