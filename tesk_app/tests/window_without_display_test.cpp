// Where no display can be reached, SDL falls back to a driver that shows
// nothing; unless that driver was asked for by name, the window does not
// open and the error says why.
#include "tesk_ui/native_window.hpp"

#include "tesk_audio/player.hpp"

#include "support/scoped_env.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace {

using quorvel::test::ScopedEnv;

// An X display number no server answers on.
std::string unused_display() {
  for (int n = 90; n < 400; ++n) {
    struct stat st {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (::stat(socket.c_str(), &st) != 0 && ::stat(lock.c_str(), &st) != 0) return ":" + std::to_string(n);
  }
  return ":399";
}

tesk_util::Result<void> open_and_close(bool* created) {
  static const std::atomic<bool> stop{true};  // close at once if it opens
  tesk_ui::NativeOptions options;
  options.stop_requested = &stop;
  return tesk_ui::run_native("Quorvel", options,
                             [created](tesk_ui::Context&) -> tesk_util::Result<std::unique_ptr<tesk_ui::App>> {
                               *created = true;
                               return tesk_util::fail("created");
                             });
}

TEST(WindowWithoutDisplay, FailsWithTheReasonUnlessTheDriverWasAskedFor) {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/nonexistent");
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  const std::string display = unused_display();
  struct Case {
    const char* name;
    const char* display;
    const char* driver;
    std::string reason;  // empty: no refusal for want of a display
  };
  const Case cases[] = {
      {"DISPLAY unset", nullptr, nullptr, "no display: DISPLAY is not set"},
      {"DISPLAY naming no server", display.c_str(), nullptr,
       "no display: no X server answers at DISPLAY=" + display},
      // Asked for by name, a driver that shows nothing is taken. (Not the
      // offscreen one here: its OpenGL stack leaks past the leak checker.)
      {"dummy asked for", nullptr, "dummy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv x("DISPLAY", c.display);
    ScopedEnv driver("SDL_VIDEODRIVER", c.driver);
    bool created = false;
    const auto ran = open_and_close(&created);
    ASSERT_FALSE(ran.has_value());  // the creator above always fails
    const std::string error = ran.error().display();
    if (c.reason.empty()) {
      // It has no OpenGL, so the window itself fails.
      EXPECT_TRUE(error.starts_with("open the window: create the window: ")) << error;
    } else {
      EXPECT_FALSE(created);
      EXPECT_TRUE(error.starts_with("open the window: " + c.reason)) << error;
    }
  }
}

// The sound output opens before the window and its cues load on a thread of
// their own, which may still be decoding when a start fails and the window
// goes. The window takes down only what it brought up: the sound output, and
// a decode that starts after the window has gone, go on until the player
// itself closes. Were SDL's sound taken down under the player, a decode
// would wait for ever on a lock of the device that is gone, and the start
// would never end.
TEST(WindowWithoutDisplay, LeavesTheSoundOutputToThePlayer) {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/nonexistent");
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  ScopedEnv x("DISPLAY", nullptr);
  ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
  auto player = tesk_audio::player::Player::try_open(true, 1.0F, 1.0F);
  ASSERT_TRUE(player.has_value()) << player.error().display();

  bool created = false;
  const auto ran = open_and_close(&created);
  ASSERT_FALSE(ran.has_value());
  EXPECT_FALSE(created);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0U) << "the window left SDL's video up";
  ASSERT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0U) << "the window took SDL's sound down under the player";

  // A cue still to load when the window went.
  const std::filesystem::path cue = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/sound/ui/notify.ogg";
  (*player)->warm(cue);
  (*player)->wait_warmed();
  EXPECT_EQ((*player)->cached_sounds(), 1U);
  player->reset();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0U);
}

}  // namespace
