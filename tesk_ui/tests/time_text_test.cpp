#include "tesk_ui/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace tt = tesk_ui::time_text;

namespace {

// Runs the test body with the machine set to another zone.
class InZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

constexpr std::int64_t kT = 1'704'096'609'000;  // 2024-01-01 08:10:09 UTC

}  // namespace

TEST_F(InZone, FixedOffsetsIgnoreTheMachinesZone) {
  EXPECT_EQ(tt::format_header_time(kT), "2024-01-01 16:10:09");
  EXPECT_EQ(tt::format_list_time(kT), "2024-01-01 16:10");
  EXPECT_EQ(tt::format_clock(kT, 8), "2024/01/01 16:10:09");
  EXPECT_EQ(tt::format_clock(kT, 9), "2024/01/01 17:10:09");
  // Station tiles are local: Los Angeles is UTC-8 in January.
  EXPECT_EQ(tt::format_local_hms(kT), "00:10:09");
}

TEST_F(InZone, UnwritableInstantsShowThePlaceholders) {
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), std::int64_t{253'402'300'800'000}}) {
    EXPECT_EQ(tt::format_header_time(ms), "----/--/-- --:--:--") << ms;
    EXPECT_EQ(tt::format_list_time(ms), "—") << ms;
    EXPECT_EQ(tt::format_local_hms(ms), "--:--:--") << ms;
  }
  EXPECT_EQ(tt::format_clock(std::numeric_limits<std::int64_t>::max(), 9), "----/--/-- --:--:--");
  // The last writable instant at UTC+8 and the day boundary crossing.
  EXPECT_EQ(tt::format_header_time(253'402'271'999'000), "9999-12-31 23:59:59");
  EXPECT_EQ(tt::format_header_time(253'402'272'000'000), "----/--/-- --:--:--");
  EXPECT_EQ(tt::format_header_time(1'704'038'400'000), "2024-01-01 00:00:00");  // 16:00 UTC the day before
}
