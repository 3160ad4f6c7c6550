/*
 * Checks how a caught exception is turned into a crash report and how the report gets out before
 * the process ends. describe_panic is tested on its own, report_panic with a ready-made location
 * and payload, and end_on_panic and std::terminate inside death tests, because they do not return.
 * The fixture points HOME and XDG_CONFIG_HOME into a temporary folder before init_logging runs, so
 * the log can be read back. In the death tests the forked child writes that log and the parent
 * reads it after the child is gone.
 */
#include "tesk_app/log_setup.hpp"
#include "tesk_app/log_writer.hpp"
#include "tesk_app/panic.hpp"

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace quorvel::logging;
using quorvel::test::read_file;
using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;
namespace fs = std::filesystem;

struct Located final : std::runtime_error, ThrowSite {
  // A default argument is evaluated where the constructor is called, so at_ holds the line that
  // built the exception, not this one.
  explicit Located(const char* what, std::source_location at = std::source_location::current())
      : std::runtime_error(what), at_(at) {}
  std::source_location throw_site() const noexcept override { return at_; }
  std::source_location at_;
};

template <class T>
std::exception_ptr thrown(T value) {
  try {
    throw value;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(Panic, PayloadIsTheTextOrBoxAnyAndLocationTheThrowSiteWhenKnown) {
  const std::string_view view = "a view";
  const struct {
    std::exception_ptr e;
    const char* payload;
  } cases[] = {
      {thrown<const char*>("boom"), "boom"},
      {thrown(std::string("owned boom")), "owned boom"},
      {thrown(view), "a view"},
      {thrown(std::out_of_range("index 7")), "index 7"},
      {thrown(42), "Box<Any>"},
      {nullptr, "Box<Any>"},
  };
  // None of these values carries a throw site, so the location stays "unknown". The int and the
  // null pointer have no text to show and share one payload.
  for (const auto& c : cases) {
    const PanicInfo info = describe_panic(c.e);
    EXPECT_EQ(info.payload, c.payload);
    EXPECT_EQ(info.location, "unknown");
  }
  // __LINE__ + 1 names the very next line, so the two statements must stay adjacent. The prefix
  // ends at the colon after the line number, which leaves the column unchecked.
  const int line = __LINE__ + 1;
  const PanicInfo info = describe_panic(thrown(Located("located")));
  EXPECT_EQ(info.payload, "located");
  EXPECT_TRUE(info.location.starts_with(std::string(__FILE__) + ":" + std::to_string(line) + ":")) << info.location;
}

// Member order matters: the guards and log_file take their paths from t, so it must be built
// first, and it is destroyed last.
struct PanicReport : ::testing::Test {
  TempDir t;
  ScopedEnv home{"HOME", t.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (t.path() / "cfg").c_str()};
  fs::path log_file = t.path() / "cfg" / "quorvel" / "log.txt";
};

TEST_F(PanicReport, WritesEventStreamLineAndFatalTextAllMasked) {
  const fs::path err_path = t.path() / "stderr";
  {
    // The inner block ends the guard's life and closes the descriptor before either file is read.
    LogGuard guard = init_logging(t.path(), tesk_config::LogConfig{});
    const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    report_panic({"src/a.cpp:10:5", "boom token=abc"}, fd);
    ::close(fd);
  }
  EXPECT_EQ(read_file(err_path),
            "panic at src/a.cpp:10:5: boom token=***\n"
            "Quorvel: 程序异常退出：\nboom token=***\n\n位置：src/a.cpp:10:5\n");
  EXPECT_NE(read_file(log_file).find("ERROR quorvel::logging: panic loc=src/a.cpp:10:5 payload=boom token=***\n"),
            std::string::npos)
      << read_file(log_file);
}

// The process ends, and the report reaches the error stream and the file
// before it does. The child is a fork of this process (gtest's "fast"
// style), so it logs into this test's folder.
TEST_F(PanicReport, FrameExceptionEndsTheProcessAfterFlushingTheFile) {
  EXPECT_DEATH(
      {
        LogGuard guard = init_logging(t.path(), tesk_config::LogConfig{});
        for (int i = 0; i < 2000; ++i) spdlog::info("frame {}", i);
        try {
          throw std::runtime_error("bad frame");
        } catch (...) {
          end_on_panic(std::current_exception());
        }
      },
      "panic at unknown: bad frame\nQuorvel: 程序异常退出：\nbad frame\n\n位置：unknown\n");
  const std::string text = read_file(log_file);
  // Message 1999 is the last of the 2000, so finding it shows that the tail of the log was written
  // before the process ended.
  EXPECT_NE(text.find("frame 1999\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR quorvel::logging: panic loc=unknown payload=bad frame\n"), std::string::npos) << text;
}

TEST_F(PanicReport, TerminateOnAnyThreadGivesTheReport) {
  // An exception that leaves a thread's function makes the runtime call std::terminate, so the
  // report appears without a call to end_on_panic.
  EXPECT_DEATH(
      {
        LogGuard guard = init_logging(t.path(), tesk_config::LogConfig{});
        std::thread([] { throw std::string("escaped a thread"); }).join();
      },
      "panic at unknown: escaped a thread\nQuorvel: 程序异常退出：");
  EXPECT_NE(read_file(log_file).find("panic loc=unknown payload=escaped a thread\n"), std::string::npos);
  // With no exception in flight the payload is a fixed sentence, not the "Box<Any>" that
  // describe_panic gives for a null pointer.
  EXPECT_DEATH(
      {
        LogGuard guard = init_logging(t.path(), tesk_config::LogConfig{});
        std::terminate();
      },
      "panic at unknown: terminate called without an active exception\n");
}

// A lock the dying code held keeps the report from finishing, not the
// process from ending.
TEST_F(PanicReport, EndsEvenWhenTheReportCannotFinish) {
  // Waiting for held makes sure the other thread owns the lock before end_on_panic starts. The
  // empty pattern matches whatever was printed, so the test asks just that the process dies.
  EXPECT_DEATH(
      {
        std::atomic<bool> held{false};
        std::thread([&] {
          error_stream_lock().lock();
          held = true;
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        while (!held) std::this_thread::yield();
        end_on_panic(nullptr);
      },
      "");
}

}  // namespace
