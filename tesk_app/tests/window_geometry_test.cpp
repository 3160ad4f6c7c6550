// Window geometry: what is read from the window and when it is saved.
#include "tesk_app/window_geometry.hpp"

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include "tesk_util/nlohmann_json.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
const Clock::time_point kGeometryT0 = Clock::time_point{} + 1000h;

tesk_ui::WindowInfo window(float w, float h, std::optional<tesk_ui::WindowInfo::Position> pos, bool maximized = false) {
  tesk_ui::WindowInfo info;
  info.inner_size = tesk_ui::WindowInfo::Size{w, h};
  info.outer_position = pos;
  info.maximized = maximized;
  return info;
}

TEST(WindowGeometry, ReadRoundsAndFallsBackToTheConfiguredValues) {
  tesk_config::WindowConfig cfg;
  cfg.width = 1000.4F;
  cfg.height = 700.5F;
  cfg.x = 10.6F;
  EXPECT_EQ(read_window_geometry(window(1279.5F, 719.4F, tesk_ui::WindowInfo::Position{-3.5F, 24.2F}, true), cfg),
            (WindowGeometry{-4.0F, 24.0F, 1280.0F, 719.0F, true}));
  // Wayland: no position, so the configured one stays (here only x is set).
  EXPECT_EQ(read_window_geometry(window(800, 600, std::nullopt), cfg),
            (WindowGeometry{11.0F, std::nullopt, 800.0F, 600.0F, false}));
  EXPECT_EQ(read_window_geometry(tesk_ui::WindowInfo{}, cfg), (WindowGeometry{11.0F, std::nullopt, 1000.0F, 701.0F, false}));
}

TEST(WindowGeometry, SavedOnceAfterHoldingStillAndOnlyWhenItDiffers) {
  tesk_config::WindowConfig saved;
  saved.width = 1280;
  saved.height = 720;
  saved.x = 100;
  saved.y = 50;
  GeometryDebounce d;
  const WindowGeometry at_rest{100.0F, 50.0F, 1280.0F, 720.0F, false};

  // A drag: a new position every frame for three seconds, saved once at the end.
  int saves = 0;
  auto t = kGeometryT0;
  for (int i = 0; i < 180; ++i, t += 16ms) {
    const WindowGeometry moving{100.0F + static_cast<float>(i), 50.0F, 1280.0F, 720.0F, false};
    saves += d.step(moving, false, saved, t).has_value();
  }
  const WindowGeometry end{280.0F, 50.0F, 1280.0F, 720.0F, false};
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(d.step(end, false, saved, t));  // the last movement
  EXPECT_FALSE(d.step(end, false, saved, t + 590ms));
  EXPECT_EQ(d.step(end, false, saved, t + 600ms), end);
  EXPECT_FALSE(d.step(end, false, saved, t + 2s));  // handled once
  saved.x = 280;

  // Moved away and back to the saved place within 0.6 s: nothing to write.
  t += 3s;
  EXPECT_FALSE(d.step(at_rest, false, saved, t));
  EXPECT_FALSE(d.step(end, false, saved, t + 100ms));
  EXPECT_FALSE(d.step(end, false, saved, t + 800ms));

  // A size 0.4 point off the saved one is the same; 0.5 is not.
  saved.width = 1280.4F;
  t += 2s;
  const WindowGeometry wider{280.0F, 50.0F, 1281.0F, 720.0F, false};
  EXPECT_FALSE(d.step(wider, false, saved, t));
  EXPECT_FALSE(d.step(end, false, saved, t + 10ms));
  EXPECT_FALSE(d.step(end, false, saved, t + 700ms));
  saved.width = 1280.5F;
  EXPECT_FALSE(d.step(wider, false, saved, t + 1s));
  EXPECT_FALSE(d.step(end, false, saved, t + 1010ms));
  EXPECT_EQ(d.step(end, false, saved, t + 1700ms), end);

  // Maximizing counts; a position appearing or vanishing counts.
  EXPECT_TRUE(differs_from_saved({280.0F, 50.0F, 1280.0F, 720.0F, true}, saved));
  EXPECT_TRUE(differs_from_saved({std::nullopt, 50.0F, 1280.0F, 720.0F, false}, saved));
}

TEST(WindowGeometry, MinimisedOrTinyWindowsChangeNothing) {
  tesk_config::WindowConfig saved;
  GeometryDebounce d;
  const WindowGeometry tiny{0.0F, 0.0F, 160.0F, 600.0F, false};
  const WindowGeometry normal{0.0F, 0.0F, 1000.0F, 600.0F, false};
  EXPECT_FALSE(d.step(tiny, false, saved, kGeometryT0));
  EXPECT_FALSE(d.step(tiny, false, saved, kGeometryT0 + 1s));
  EXPECT_FALSE(d.step(normal, true, saved, kGeometryT0 + 2s));
  EXPECT_FALSE(d.step(normal, true, saved, kGeometryT0 + 3s));
  // Nothing of the minimised spell was taken as pending.
  EXPECT_FALSE(d.step(normal, false, saved, kGeometryT0 + 4s));
  EXPECT_EQ(d.step(normal, false, saved, kGeometryT0 + 5s), normal);
}

TEST(WindowGeometry, StoringTheGeometryLeavesAnotherInstancesSettingsOnDisk) {
  // Two instances share the per-user folder. One turns the legend off and
  // saves; the other, whose settings are from before that, is then resized.
  test::TempDir home;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "xdg").c_str());
  test::ScopedEnv user_home("HOME", home.path().c_str());
  tesk_config::AppConfig first;
  first.ui.show_legend = false;
  ASSERT_TRUE(first.save_user_overlay());
  tesk_config::AppConfig second;

  GeometryDebounce d;
  const WindowGeometry resized{30.0F, 40.0F, 1500.0F, 800.0F, false};
  ASSERT_FALSE(d.step(resized, false, second.window, kGeometryT0));
  const auto settled = d.step(resized, false, second.window, kGeometryT0 + GeometryDebounce::kSettle);
  ASSERT_TRUE(settled);
  OverlaySaver saver;
  save_window_geometry(second, *settled, saver);
  saver.finish();

  EXPECT_EQ(second.window.width, 1500.0F);
  const auto on_disk = nlohmann::json::parse(test::read_file(home.path() / "xdg" / "quorvel" / "settings.json"));
  EXPECT_EQ(on_disk["ui"]["show_legend"], false);
  EXPECT_EQ(on_disk["window"], nlohmann::json::parse(
                                   R"({"width": 1500.0, "height": 800.0, "x": 30.0, "y": 40.0, "maximized": false})"));
}

// The window settles at `g` after a move or resize, and its save runs.
void move_window(tesk_config::AppConfig& config, const WindowGeometry& g, OverlaySaver& saver) {
  GeometryDebounce d;
  ASSERT_FALSE(d.step(g, false, config.window, kGeometryT0));
  const auto settled = d.step(g, false, config.window, kGeometryT0 + GeometryDebounce::kSettle);
  ASSERT_TRUE(settled);
  save_window_geometry(config, *settled, saver);
}

std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A program running on a settings.json it saved at start, under a home of
// its own; the tests then edit the file as a user would.
class WindowGeometryOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tesk_config::AppConfig{}.save_user_overlay());
    running = tesk_config::AppConfig::load_merged(home.path() / "no-base.toml");
  }
  // What the saver reports, one word per report.
  OverlaySaver::Report hear(std::vector<std::string>& heard) {
    return [&heard](const OverlaySave&, const OverlayOutcome& o) {
      heard.push_back(o.left_alone ? "left alone" : o.result ? "saved" : "failed");
    };
  }

  test::TempDir home;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "xdg").c_str()};
  test::ScopedEnv user_home{"HOME", home.path().c_str()};
  const std::filesystem::path app = home.path() / "xdg" / "quorvel";
  const std::filesystem::path settings = app / "settings.json";
  tesk_config::AppConfig running;
};

// The user edits settings.json by hand while the program runs and saves it
// with a slip; the window is then resized. The user's text stays, and the
// log says once why the window's place was not saved.
TEST_F(WindowGeometryOnDisk, AResizeLeavesASettingsFileBeingEditedAlone) {

  const std::string slip = R"({"ui": {"theme": "light",,}, "sources": {"tesk": {"refresh_token": "qvrt_handedit001"}}})";
  home.file("xdg/quorvel/settings.json", slip);
  std::vector<std::string> heard;
  {
    OverlaySaver saver({}, hear(heard));
    move_window(running, {30.0F, 40.0F, 1500.0F, 800.0F, false}, saver);
    move_window(running, {35.0F, 40.0F, 1500.0F, 800.0F, false}, saver);
    saver.finish();
  }
  EXPECT_EQ(test::read_file(settings), slip);
  EXPECT_EQ(files_in(app), 1U);
  EXPECT_EQ(heard, std::vector<std::string>{"left alone"});

  // A save the user asks for replaces it, the bytes kept beside it first.
  ASSERT_TRUE(running.save_user_overlay());
  EXPECT_EQ(test::read_file(app / "settings.json.invalid"), slip);
  EXPECT_EQ(nlohmann::json::parse(test::read_file(settings))["window"]["x"], 35.0);
}

// While the program runs, the user writes a settings.json that reads but that
// a start would refuse (the own service's record given as null). A resize
// writes the new size into it and changes nothing else; a window section the
// user wrote in a form no window takes is left as it is, and heard of once.
TEST_F(WindowGeometryOnDisk, AResizeChangesOnlyTheWindowOfASettingsFileTheProgramWouldRefuse) {

  const auto hand = nlohmann::json::parse(R"({"ui": {"theme": "light"}, "note": "札幌の家",
      "local": {"latitude": 43.06, "longitude": 141.35}, "sources": {"tesk": null}})");
  home.file("xdg/quorvel/settings.json", hand.dump(2));
  {
    OverlaySaver saver;
    move_window(running, {30.0F, 40.0F, 1500.0F, 800.0F, false}, saver);
    saver.finish();
  }
  auto expected = hand;
  expected["window"] = nlohmann::json::parse(R"({"width": 1500.0, "height": 800.0, "x": 30.0, "y": 40.0,
      "maximized": false})");
  EXPECT_EQ(nlohmann::json::parse(test::read_file(settings)), expected);
  EXPECT_EQ(files_in(app), 1U);

  auto odd_window = hand;
  odd_window["window"] = "big";
  home.file("xdg/quorvel/settings.json", odd_window.dump(2));
  std::vector<std::string> heard;
  {
    OverlaySaver saver({}, hear(heard));
    move_window(running, {35.0F, 40.0F, 1500.0F, 800.0F, false}, saver);
    move_window(running, {36.0F, 40.0F, 1500.0F, 800.0F, false}, saver);
    saver.finish();
  }
  EXPECT_EQ(test::read_file(settings), odd_window.dump(2));
  EXPECT_EQ(files_in(app), 1U);
  EXPECT_EQ(heard, std::vector<std::string>{"left alone"});
}

// A start refuses settings.json for a value and keeps a copy; the window
// moves. The next start reads the file the move saved, and keeps no copy.
TEST(WindowGeometry, AMoveAfterARefusedStartRepairsTheSettingsFile) {
  test::TempDir home;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "xdg").c_str());
  test::ScopedEnv user_home("HOME", home.path().c_str());
  const auto app = home.path() / "xdg" / "quorvel";
  const std::string refused = R"({"ui": {"theme": null}, "sources": {"tesk": {"refresh_token": "qvrt_keptcopy001"}}})";
  home.file("xdg/quorvel/settings.json", refused);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    std::vector<std::string> warnings;
    tesk_config::AppConfig running = tesk_config::AppConfig::load_merged(home.path() / "no-base.toml", warnings);
    // The base file is missing every time; the overlay is refused only once.
    EXPECT_EQ(warnings.size(), start == 1 ? 3U : 1U);
    OverlaySaver saver;
    move_window(running, {10.0F * static_cast<float>(start), 40.0F, 1500.0F, 800.0F, false}, saver);
    saver.finish();
  }
  EXPECT_EQ(test::read_file(app / "settings.json.invalid"), refused);
  EXPECT_EQ(files_in(app), 2U);
  EXPECT_EQ(nlohmann::json::parse(test::read_file(app / "settings.json"))["window"]["x"], 20.0);
}

}  // namespace
}  // namespace quorvel
