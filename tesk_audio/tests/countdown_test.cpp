#include "tesk_audio/countdown.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tesk_audio::countdown {
namespace {

using cue::AudioCue;

// Cues in a compact form: "L+" loop start, "L-" loop stop, a number for a
// spoken second.
std::string brief(const std::vector<AudioCue>& cues) {
  std::string out;
  for (const auto& c : cues) {
    if (!out.empty()) out += ' ';
    out += c.kind == cue::CueKind::CountdownLoop ? (c.loop_start ? "L+" : "L-") : std::to_string(c.seconds);
  }
  return out;
}

struct Step {
  std::optional<int> seconds;
  const char* cues;
};

void run(const char* name, std::initializer_list<Step> steps) {
  CountdownMachine m;
  int i = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(brief(m.tick(s.seconds)), s.cues) << name << ", tick " << i << " (" << s.seconds.value_or(-999) << ")";
    ++i;
  }
}

TEST(CountdownMachine, FullCountdownAnnouncesAndLoops) {
  run("full", {{75, ""},     {60, "60"},      {60, ""},        {45, ""},       {30, "L+ 30"},  {30, ""},
               {29, "L+"},   {20, "L+ 20"},   {12, "L+"},      {10, "L+ 10"},  {10, ""},       {9, "L+ 9"},
               {8, "L+ 8"},  {7, "L+ 7"},     {6, "L+ 6"},     {5, "L+ 5"},    {4, "L+ 4"},    {3, "L+ 3"},
               {2, "L+ 2"},  {1, "L+ 1"},     {0, "0 L-"},     {0, ""},        {-3, ""},       {std::nullopt, ""}});
}

TEST(CountdownMachine, EntryPointsJumpsAndDisappearance) {
  run("starts inside the window", {{25, "L+"}, {24, "L+"}});
  run("jump back out of the window", {{5, "L+ 5"}, {40, "L- 40"}, {40, ""}});
  run("disappears while looping", {{12, "L+"}, {std::nullopt, "L-"}, {std::nullopt, ""}});
  // After a reset the same second is announced again.
  run("reset re-announces", {{10, "L+ 10"}, {std::nullopt, "L-"}, {10, "L+ 10"}});
  run("starts at zero", {{0, "0"}, {-1, ""}});
  run("starts below zero", {{-5, "0"}});
  // Seconds between the tens are silent; far away nothing at all.
  run("far", {{3600, ""}, {61, ""}, {59, ""}, {50, "50"}, {31, ""}, {30, "L+ 30"}});
  run("back up after zero", {{1, "L+ 1"}, {0, "0 L-"}, {2, "L+ 2"}, {0, "0 L-"}});
}

// Ticks that say how late into its second each comes: a number whose second
// began too long ago is passed over, not said later in it, and counts as
// handled; the loop still restarts on the new second; the arrival's 0 is said
// however late.
TEST(CountdownMachine, ANumberWellIntoItsSecondIsPassedOver) {
  struct LateStep {
    std::optional<int> seconds;
    bool late;
    const char* cues;
  };
  const auto run_late = [](const char* name, std::initializer_list<LateStep> steps) {
    CountdownMachine m;
    int i = 0;
    for (const auto& s : steps) {
      EXPECT_EQ(brief(m.tick(s.seconds, s.late)), s.cues) << name << ", tick " << i;
      ++i;
    }
  };
  run_late("taken over after another wave's 0",
           {{0, false, "0"}, {5, true, "L+"}, {5, true, ""}, {4, false, "L+ 4"}, {3, false, "L+ 3"}});
  // Had the skipped 1 been left unhandled, the earlier 0 would silence this one.
  run_late("the next wave's 0 after its skipped 1", {{0, false, "0"}, {1, true, "L+"}, {0, false, "0 L-"}});
  run_late("a late 0", {{3, false, "L+ 3"}, {0, true, "0 L-"}, {0, true, ""}});
  run_late("a late first ten and tens", {{10, true, "L+"}, {9, false, "L+ 9"}});
  run_late("a late forty", {{40, true, "40"}, {40, false, ""}, {39, false, ""}, {30, true, "L+ 30"}});
  run_late("late seconds that are not said anyway", {{25, true, "L+"}, {24, true, "L+"}});
}

// Every spoken second taken up late: the tens from 20 up are said (nothing
// follows them within nine seconds), 10 down to 1 are passed over (the next
// number follows at once), 0 is said.
TEST(CountdownMachine, OnlyTheTensAndTheArrivalAreSaidLate) {
  struct Case {
    int seconds;
    const char* cues;
  };
  const Case cases[] = {{60, "60"},   {50, "50"},   {40, "40"},   {30, "L+ 30"}, {20, "L+ 20"}, {10, "L+"},
                        {9, "L+"},    {5, "L+"},    {1, "L+"},    {0, "0"},      {-2, "0"},     {59, ""},
                        {70, ""},     {31, ""},     {21, "L+"},   {11, "L+"}};
  for (const auto& c : cases) {
    CountdownMachine m;
    EXPECT_EQ(brief(m.tick(c.seconds, true)), c.cues) << c.seconds << " s, late";
    // Counted as handled: the same second in its next frame says nothing.
    EXPECT_EQ(brief(m.tick(c.seconds, true)), "") << c.seconds << " s, late, next frame";
  }
}

TEST(CountdownMachine, StateAfterTicks) {
  CountdownMachine m;
  EXPECT_FALSE(m.active());
  m.tick(15);
  EXPECT_TRUE(m.active());
  EXPECT_TRUE(m.loop_on());
  EXPECT_EQ(m.last_second(), 15);
  EXPECT_EQ(m.last_announced(), std::nullopt);
  m.tick(std::nullopt);
  EXPECT_FALSE(m.active());
  EXPECT_FALSE(m.loop_on());
  EXPECT_EQ(m.last_second(), std::nullopt);
}

TEST(CountdownMachine, AnnouncedSeconds) {
  std::vector<int> announced;
  for (int s = -2; s <= 100; ++s) {
    if (s > 0 && is_announced(s)) announced.push_back(s);
  }
  EXPECT_EQ(announced, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60}));
}

}  // namespace
}  // namespace tesk_audio::countdown
