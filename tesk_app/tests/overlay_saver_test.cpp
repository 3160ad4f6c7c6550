// The overlay saver: saves off the frame, in order, the latest winning.
// The save functions are stand-ins that record what they were given and can
// be held at a gate, so every order below is forced, not raced.
#include "tesk_app/overlay_saver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using tesk_config::AppConfig;

// Records every save as "<kind> <window x>" and holds each one at the gate
// until it is opened.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> saves;
  bool open = true;
  std::size_t started = 0;

  OverlaySaver::Save saving(std::string kind) {
    return [this, kind](const AppConfig& c) -> OverlaySaver::Result {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
      saves.push_back(kind + " " + std::to_string(static_cast<int>(c.window.x.value_or(-1.0F))));
      if (c.ui.theme == "fail") return tesk_util::fail("disk full");
      return tesk_config::OverlaySaved{.path = "settings.json", .kept_copy = std::nullopt};
    };
  }
  OverlaySaver::Savers savers() {
    return {.window =
                [save = saving("window")](const AppConfig& c) -> OverlayWriters::WindowResult {
                  auto r = save(c);
                  if (!r) return tesk_util::fail(std::move(r.error()));
                  return tesk_config::WindowSectionSave{.path = r->path, .left_alone = std::nullopt};
                },
            .whole = saving("whole")};
  }
  void close_gate() {
    const std::lock_guard lock(mutex);
    open = false;
  }
  void open_gate() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits until `n` saves have begun (generous: a loaded machine is slow).
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return started >= n; });
  }
};

AppConfig at(float x, std::string theme = "dark") {
  AppConfig c;
  c.window.x = x;
  c.ui.theme = std::move(theme);
  return c;
}

TEST(OverlaySaver, SavesWaitingTheirTurnFoldIntoTheLatest) {
  Recorder rec;
  std::vector<std::string> reports;
  std::mutex reports_mutex;
  OverlaySaver saver(rec.savers(), [&](const OverlaySave& s, const OverlayOutcome& o) {
    const OverlaySaver::Result& r = o.result;
    const std::lock_guard lock(reports_mutex);
    reports.push_back(std::string(s.whole ? "whole" : "window") + (r ? " ok" : " " + r.error().display()));
  });
  rec.close_gate();
  saver.queue_window(at(1));
  ASSERT_TRUE(rec.wait_started(1));
  // The first is under way and held; the rest wait, and fold as they come.
  saver.queue_window(at(2));
  saver.queue_window(at(3));
  EXPECT_EQ(saver.waiting(), 1U);
  saver.queue_whole(at(4));
  saver.queue_window(at(5, "fail"));
  EXPECT_EQ(saver.waiting(), 1U);
  rec.open_gate();
  saver.finish();
  // The latest configuration, saved whole because a whole save was among
  // those folded; its failure is reported as that save's.
  EXPECT_EQ(rec.saves, (std::vector<std::string>{"window 1", "whole 5"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"window ok", "whole disk full"}));
}

TEST(OverlaySaver, ASaveNowFollowsTheSaveUnderWayAndReplacesThoseWaiting) {
  Recorder rec;
  OverlaySaver saver(rec.savers(), {});
  rec.close_gate();
  saver.queue_window(at(1));
  ASSERT_TRUE(rec.wait_started(1));
  saver.queue_whole(at(2));
  auto now = std::async(std::launch::async, [&] { return saver.save_now(at(3, "fail")); });
  // It waits for the save under way, which it must not overtake.
  ASSERT_EQ(now.wait_for(200ms), std::future_status::timeout);
  rec.open_gate();
  const OverlaySaver::Result result = now.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "disk full");  // its own outcome, handed back
  saver.queue_window(at(4));
  saver.finish();
  EXPECT_EQ(rec.saves, (std::vector<std::string>{"window 1", "whole 3", "window 4"}));
}

TEST(OverlaySaver, TheFrameDoesNotWaitForASave) {
  // A save held at the gate for as long as the test likes: asking for more
  // saves returns at once all the while.
  Recorder rec;
  OverlaySaver saver(rec.savers(), {});
  rec.close_gate();
  for (int i = 0; i < 100; ++i) saver.queue_window(at(static_cast<float>(i)));
  ASSERT_TRUE(rec.wait_started(1));
  EXPECT_TRUE(rec.saves.empty());
  rec.open_gate();
  saver.finish();
  ASSERT_FALSE(rec.saves.empty());
  EXPECT_EQ(rec.saves.back(), "window 99");
  EXPECT_LE(rec.saves.size(), 2U);
}

TEST(OverlaySaver, FinishCarriesOutWhatWasAskedAndStopsTakingMore) {
  Recorder rec;
  OverlaySaver saver(rec.savers(), {});
  saver.queue_whole(at(7));
  saver.finish();
  EXPECT_EQ(rec.saves, std::vector<std::string>{"whole 7"});
  saver.finish();
  EXPECT_FALSE(saver.save_now(at(8)));
  EXPECT_EQ(rec.saves, std::vector<std::string>{"whole 7"});
}

// A settings.json being edited by hand does not read as a JSON object: the
// window save leaves it alone, is heard once however often the window moves
// or the save is tried again, and is done with the latest geometry once the
// file reads again, by itself, with no further move.
TEST(OverlaySaver, AWindowSaveLeftAloneIsHeardOnceAndDoneOnceTheFileReads) {
  std::mutex mutex;
  std::condition_variable changed;
  bool readable = false;
  std::size_t tries = 0;
  std::vector<std::string> saves;
  std::vector<std::string> reports;
  OverlaySaver::Savers savers{
      .window = [&](const AppConfig& c) -> OverlayWriters::WindowResult {
        const std::lock_guard lock(mutex);
        ++tries;
        changed.notify_all();
        if (!readable) {
          return tesk_config::WindowSectionSave{.path = "settings.json", .left_alone = "settings.json: syntax error"};
        }
        saves.push_back("window " + std::to_string(static_cast<int>(c.window.x.value_or(-1.0F))));
        return tesk_config::WindowSectionSave{.path = "settings.json", .left_alone = std::nullopt};
      },
      .whole = [](const AppConfig&) -> OverlaySaver::Result { return tesk_util::fail("no whole save here"); },
  };
  const auto wait_for = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, done);
  };
  OverlaySaver saver(
      savers,
      [&](const OverlaySave&, const OverlayOutcome& o) {
        const std::lock_guard lock(mutex);
        reports.push_back((o.left_alone ? "left alone: " : o.result ? "saved " : "failed: ") +
                          (o.result ? o.result->path.string() : o.result.error().display()));
        changed.notify_all();
      },
      1ms);
  saver.queue_window(at(1));
  ASSERT_TRUE(wait_for([&] { return tries >= 1; }));
  saver.queue_window(at(2));
  ASSERT_TRUE(wait_for([&] { return tries >= 10; }));  // the moves and the tries since
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(reports, std::vector<std::string>{"left alone: settings.json: syntax error"});
    EXPECT_TRUE(saves.empty());
    readable = true;
  }
  ASSERT_TRUE(wait_for([&] { return reports.size() >= 2; }));
  saver.finish();
  // Saved once, with the latest geometry, and not tried again after that.
  EXPECT_EQ(saves, std::vector<std::string>{"window 2"});
  EXPECT_EQ(reports, (std::vector<std::string>{"left alone: settings.json: syntax error", "saved settings.json"}));
}

}  // namespace
}  // namespace quorvel
