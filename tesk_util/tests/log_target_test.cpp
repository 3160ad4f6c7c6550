// Named log targets: which logger a line goes through and how its fields read.
#include "tesk_util/log_target.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

namespace lg = tesk_util::log;

// A default logger of the test's own writing "module|level|message" lines;
// the previous one comes back at the end.
struct Capture {
  std::ostringstream out;
  // Initialised before the constructor body runs, so it still sees the logger that the body is
  // about to replace.
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  std::shared_ptr<spdlog::logger> logger;

  explicit Capture(spdlog::level::level_enum level = spdlog::level::trace) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    sink->set_pattern("%n|%l|%v");
    logger = std::make_shared<spdlog::logger>("root", sink);
    // A new spdlog logger starts at info; without this line trace and debug lines would be lost
    // whatever level the test asked for.
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  // The sink refers to the stream in this object, so the default logger must be switched back
  // before the members are destroyed.
  ~Capture() { spdlog::set_default_logger(previous); }
};

TEST(LogTarget, LinesCarryTheTargetAndFollowTheDefaultLoggersOutputsAndLevel) {
  {
    Capture first;
    lg::target("tesk_map::fault_lines")->info("one");
    // The level changes after the target has been used once, so a level remembered from the first
    // call would let the next line through.
    first.logger->set_level(spdlog::level::warn);
    lg::target("tesk_map::fault_lines")->info("below the level now");
    lg::target("tesk_map::fault_lines")->warn("two");
    EXPECT_EQ(first.out.str(), "tesk_map::fault_lines|info|one\ntesk_map::fault_lines|warning|two\n");
  }
  // A replaced default logger (the shell's, after a test's) is followed.
  Capture second;
  lg::target("tesk_map::fault_lines")->info("three");
  EXPECT_EQ(second.out.str(), "tesk_map::fault_lines|info|three\n");
}

TEST(LogTarget, LoggerRegisteredUnderTheNameIsUsedAsIs) {
  Capture root;
  std::ostringstream own_out;
  auto own_sink = std::make_shared<spdlog::sinks::ostream_sink_st>(own_out);
  own_sink->set_pattern("%v");
  auto own = std::make_shared<spdlog::logger>("tesk_audio::player", own_sink);
  spdlog::register_logger(own);
  lg::target("tesk_audio::player")->info("mine");
  // The registry is global and would keep a logger whose sink refers to the local stream, and the
  // name would stay taken for a later registration.
  spdlog::drop("tesk_audio::player");
  EXPECT_EQ(own_out.str(), "mine\n");
  // A registered logger replaces the default one for its name; the line must not appear in both.
  EXPECT_EQ(root.out.str(), "");
}

TEST(LogTarget, LineWritesItsFieldsAndIsNotBuiltBelowTheLevel) {
  Capture c(spdlog::level::info);
  // Debug is below the info level of the capture, so the expected output starts with the second
  // line.
  lg::line(spdlog::level::debug, "tesk_net::sources::ws", "hidden", {{"k", "v"}});
  lg::line(spdlog::level::warn, "tesk_net::sources::ws", "closed", {{"code", "1006"}, {"reason", ""}});
  EXPECT_EQ(c.out.str(), "tesk_net::sources::ws|warning|closed code=1006 reason=\"\"\n");
}

// Server texts and paths in a field must not forge or hide a line.
TEST(LogTarget, FieldValuesAreQuotedWhereTheyCouldBreakTheLine) {
  const struct {
    const char* name;
    std::string value;
    std::string written;
  } cases[] = {
      {"plain", "abc", "k=abc"},
      {"text beyond ASCII", "宮城県沖", "k=宮城県沖"},
      {"backslash alone", "a\\b", "k=a\\b"},
      {"empty", "", "k=\"\""},
      {"blank", "a b", "k=\"a b\""},
      {"quote", "a\"b", "k=\"a\\\"b\""},
      {"equals", "a=b", "k=\"a=b\""},
      {"backslash with a blank", "a\\ b", "k=\"a\\\\ b\""},
      {"line breaks", "a\r\nb", "k=\"a\\r\\nb\""},
      {"tab", "a\tb", "k=\"a\\tb\""},
      {"terminal escape", "\x1b[31mred", "k=\"\\x1b[31mred\""},
      {"delete", "a\x7f", "k=\"a\\x7f\""},
  };
  for (const auto& c : cases) {
    const lg::Field fields[] = {{"k", c.value}};
    EXPECT_EQ(lg::with_fields("m", fields), "m " + c.written) << c.name;
  }
}

}  // namespace
