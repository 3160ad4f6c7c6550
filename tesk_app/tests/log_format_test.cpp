/*
 * Compares the exact text of formatted log lines, and the decisions on which lines pass, with
 * literals. line_of builds an spdlog message at a fixed instant and hands it to append_line, so no
 * logger, sink or file takes part. Field helpers such as display and number make key and value
 * pairs, which with_fields joins onto a message before it goes to line_of. Tests that render a
 * stamp set TZ first, because the expected text depends on the zone of the process. The last tests
 * work on level words and filter directives alone and need no clock.
 */
#include "tesk_app/log_filter.hpp"
#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace {

using namespace quorvel::logging;
using quorvel::test::ScopedEnv;
using spdlog::level::level_enum;

std::chrono::system_clock::time_point at_ms(long long epoch_ms) {
  // The count starts at the Unix epoch, and a negative one gives an instant before 1970.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(epoch_ms));
}

// Each test formats its own second: the text of the current second is kept
// per thread, and the tests change the zone in between.
std::string line_of(level_enum level, std::string_view module, std::string_view message, bool colour,
                    long long epoch_ms) {
  // The spdlog message holds views, not copies, so module and message must outlive it; both do, as
  // it is used up before the function returns. The module goes in the slot for the logger's name.
  spdlog::details::log_msg msg(at_ms(epoch_ms), spdlog::source_loc{}, spdlog::string_view_t(module.data(), module.size()),
                               level, spdlog::string_view_t(message.data(), message.size()));
  std::string out;
  append_line(out, msg, colour);
  return out;
}

TEST(LogLine, FileLineIsLocalStampPaddedLevelModuleMessageAndFields) {
  // 2025-03-01 08:15:30.125 UTC, seen from a zone nine hours ahead.
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // display leaves the space in the path as it is; text would put the value in quotes.
  const std::string message = with_fields(
      "logging ready", {display("file", "/home/a b/log.txt"), display("level", "info"), flag("enabled", true),
                        flag("console", false), number("keep_days", std::uint64_t{14})});
  // Two spaces stand before INFO: one separates the stamp, the other pads the four-letter word to
  // five.
  EXPECT_EQ(line_of(spdlog::level::info, "quorvel::logging", message, false, 1'740'816'930'125),
            "2025-03-01 17:15:30.125  INFO quorvel::logging: logging ready file=/home/a b/log.txt level=info "
            "enabled=true console=false keep_days=14\n");
}

TEST(LogLine, StampFollowsTheLocalZoneAndKeepsLeadingZeroMilliseconds) {
  struct Case {
    const char* tz;
    long long epoch_ms;
    const char* stamp;
  };
  // From 08:16:00 UTC, New York is five hours behind (03:16:01) and Kolkata five and a half ahead
  // (13:46:02). The 005 cases would read as .5 if the milliseconds were not padded.
  const Case cases[] = {
      {"UTC", 1'740'816'960'005, "2025-03-01 08:16:00.005"},
      {"America/New_York", 1'740'816'961'005, "2025-03-01 03:16:01.005"},
      {"Asia/Kolkata", 1'740'816'962'999, "2025-03-01 13:46:02.999"},
      // Before 1970 the milliseconds still count forward within the second.
      {"UTC", -1, "1969-12-31 23:59:59.999"},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    std::string out;
    // Instant -1 ms has to round down to second -1 with 999 ms left over. Rounding towards zero
    // would give second 0 and a remainder of -1.
    append_local_time(out, at_ms(c.epoch_ms));
    EXPECT_EQ(out, c.stamp) << c.tz;
  }
}

TEST(LogLine, LevelWordsAreRightAlignedToFive) {
  EXPECT_EQ(level_word(spdlog::level::trace), "TRACE");
  EXPECT_EQ(level_word(spdlog::level::debug), "DEBUG");
  EXPECT_EQ(level_word(spdlog::level::info), " INFO");
  EXPECT_EQ(level_word(spdlog::level::warn), " WARN");
  EXPECT_EQ(level_word(spdlog::level::err), "ERROR");
  // critical shares the word of err, so the two cannot be told apart in the text of a line.
  EXPECT_EQ(level_word(spdlog::level::critical), "ERROR");
}

TEST(LogLine, ConsoleLineColoursLevelAndDimsStampAndModuleFileLineHasNoEscape) {
  ScopedEnv tz("TZ", "UTC");
  ScopedEnv no_color("NO_COLOR", "1");  // changes nothing
  // The lines of this loop may share one second because the zone stays the same throughout.
  for (auto level : {spdlog::level::warn, spdlog::level::err, spdlog::level::debug}) {
    const std::string console = line_of(level, "tesk_net::sources::ws", "connect failed", true, 1'740'816'940'125);
    const std::string file = line_of(level, "tesk_net::sources::ws", "connect failed", false, 1'740'816'940'125);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    // Code 2 dims and code 0 resets. The space comes after the reset, so the dimming covers the
    // stamp alone.
    EXPECT_NE(console.find("\x1b[2m2025-03-01 08:15:40.125\x1b[0m "), std::string::npos) << console;
    // The colon belongs to the dimmed module, and the message starts after the reset in the
    // terminal's normal style.
    EXPECT_NE(console.find("\x1b[2mtesk_net::sources::ws:\x1b[0m connect failed\n"), std::string::npos) << console;
    // Without its escape codes the console line is the file line.
    EXPECT_EQ(std::regex_replace(console, std::regex("\x1b\\[[0-9]+m"), ""), file);
  }
}

TEST(LogLine, LoggerWithoutNameUsesTheRootModule) {
  ScopedEnv tz("TZ", "UTC");
  // spdlog's default logger has an empty name, so this rule decides the module shown for plain
  // spdlog::info calls.
  EXPECT_EQ(line_of(spdlog::level::info, "", "video driver x11", false, 1'740'816'950'125),
            "2025-03-01 08:15:50.125  INFO quorvel: video driver x11\n");
}

// A message that spans lines (a TOML error quoting the lines around it) is
// still one line of the log: each line of the file starts with its stamp,
// level and module.
TEST(LogLine, MessageWithLineBreaksStaysOneLine) {
  ScopedEnv tz("TZ", "UTC");
  const std::string message = "使用内置默认配置（未能读 /r/config/default.toml: Error while parsing array:\n"
                              "  --> line 1, column 7\r\n1 | not = [toml\n  |       ^)";
  for (const bool colour : {false, true}) {
    const std::string line = line_of(spdlog::level::warn, "tesk_config::layering", message, colour, 1'740'816'950'125);
    // If the first line feed is the last character, there is no other one in between.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  // A break turns into the two characters backslash and n, or backslash and r, while the spaces
  // that follow it stay.
  EXPECT_EQ(line_of(spdlog::level::warn, "tesk_config::layering", message, false, 1'740'816'950'125),
            "2025-03-01 08:15:50.125  WARN tesk_config::layering: 使用内置默认配置（未能读 /r/config/default.toml: "
            "Error while parsing array:\\n  --> line 1, column 7\\r\\n1 | not = [toml\\n  |       ^)\n");
}

TEST(LogFields, TextIsQuotedWithEscapesDisplayIsBareButStaysOnOneLine) {
  // Quotes and backslashes inside the value get a backslash in front, and the Japanese characters
  // pass through unchanged.
  EXPECT_EQ(text("place", "能登 \"北部\"\\").value, "\"能登 \\\"北部\\\"\\\\\"");
  EXPECT_EQ(text("t", "").value, "\"\"");
  EXPECT_EQ(display("payload", "boom").value, "boom");
  // The escape byte comes out as the four characters \x1b, so a value can neither begin a forged
  // line nor clear the terminal.
  EXPECT_EQ(display("payload", "line1\nforged 2025 ERROR\r\x1b[2J").value, "line1\\nforged 2025 ERROR\\r\\x1b[2J");
  EXPECT_EQ(flag("on", false).value, "false");
  EXPECT_EQ(number("n", -3).value, "-3");
  EXPECT_EQ(with_fields("m", {display("a", "x"), number("b", 2)}), "m a=x b=2");
  // With no fields the message gets no trailing space.
  EXPECT_EQ(with_fields("m", {}), "m");
}

TEST(LevelToken, ConfiguredWordsMapToTheFiveLevelWords) {
  // Case and surrounding blanks, the wide space U+3000 included, do not matter. A word outside the
  // five falls back to info, even near misses such as "warning" and "off".
  const std::pair<const char*, const char*> cases[] = {
      {"  WARN ", "warn"}, {"Debug", "debug"}, {"trace", "trace"}, {"error", "error"}, {"info", "info"},
      {"warning", "info"}, {"fatal", "info"}, {"", "info"},       {"\u3000debug\u3000", "debug"},
      {"off", "info"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(level_token(in), out) << '"' << in << '"';
}

TEST(LevelFilter, DirectivesFollowSpdlogSyntaxAndCoverSubmodules) {
  // The bare word is the default for modules that no directive names, and the blank after the
  // comma is ignored.
  const auto f = LevelFilter::parse("info, tesk_net=debug,tesk_net::sources::ws=trace,tesk_audio=off");
  ASSERT_TRUE(f.has_value());
  struct Case {
    const char* module;
    level_enum level;
    bool passes;
  };
  // The longest matching name decides: tesk_net::sources::ws matches two directives and takes
  // trace, while tesk_net::adapter matches the shorter one and stops at debug. A line of level off
  // is refused although its number is above info.
  const Case cases[] = {
      {"quorvel", spdlog::level::info, true},
      {"quorvel", spdlog::level::debug, false},
      {"tesk_net", spdlog::level::debug, true},
      {"tesk_net::adapter", spdlog::level::debug, true},
      {"tesk_net::adapter", spdlog::level::trace, false},
      {"tesk_net::sources::ws", spdlog::level::trace, true},
      {"tesk_network", spdlog::level::debug, false},  // a longer name, not a submodule
      {"tesk_audio::player", spdlog::level::err, false},
      {"quorvel", spdlog::level::off, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f->allows(c.module, c.level), c.passes) << c.module << " " << static_cast<int>(c.level);
  }
  // One directive at trace is enough, even with a default of info.
  EXPECT_EQ(f->most_verbose(), spdlog::level::trace);
}

TEST(LevelFilter, BareWordSetsEveryModuleAndBadTextIsRefused) {
  const auto warn = LevelFilter::parse("WARN");
  ASSERT_TRUE(warn.has_value());
  EXPECT_TRUE(warn->allows("tesk_net", spdlog::level::warn));
  EXPECT_FALSE(warn->allows("tesk_net", spdlog::level::info));
  EXPECT_EQ(warn->most_verbose(), spdlog::level::warn);
  // One bad directive refuses the whole text, as in "info,tesk_net=loud". Blank lists, an empty
  // module name, a space inside a name and a wrong separator are refused too.
  for (const char* bad : {"", " , ", "verbose", "info,tesk_net=loud", "=debug", "tesk net=debug", "info;debug"}) {
    EXPECT_FALSE(LevelFilter::parse(bad).has_value()) << '"' << bad << '"';
  }
}

}  // namespace
