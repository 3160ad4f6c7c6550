// Start-up layering, overlays, migrations and saving, with the environment
// and the error stream injected (no process-wide environment is touched).

#include "layering_internal.hpp"

#include "codec/ordered_json.hpp"

#include "support/temp_dir.hpp"
#include "support_docs.hpp"
#include "tesk_config/codec.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>

namespace tesk_config {
namespace {

namespace fs = std::filesystem;
using layering::ProcessEnv;
using test::read_file;
using test::TempDir;
using test::write_file;

struct Harness {
  TempDir dir;
  ProcessEnv env;
  std::ostringstream err;
  std::vector<std::string> warnings;

  Harness() {
    env.xdg_config_home = (dir.path() / "xdg").string();
    env.home = (dir.path() / "home").string();
  }
  fs::path base() const { return dir.path() / "default.toml"; }
  fs::path settings() const { return dir.path() / "xdg" / "quorvel" / "settings.json"; }
  fs::path legacy(std::string_view name) const { return dir.path() / "xdg" / "tesk-project" / name; }
  AppConfig load() { return layering::load_merged(base(), env, err, &warnings); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(err.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

std::string text_of(const AppConfig& c) { return serialize_pretty(c); }

// The window save reported as the whole save reports: the path written, or
// why nothing was (a file left alone included).
tesk_util::Result<fs::path> save_window(const AppConfig& c, const std::optional<fs::path>& app) {
  auto saved = layering::save_window_section(c, app);
  if (!saved) return tesk_util::fail(std::move(saved.error()));
  if (saved->left_alone) return tesk_util::fail("left alone: " + *saved->left_alone);
  return saved->path;
}

// Files and folders directly in `dir`.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(Paths, XdgHomeAndLegacyOrder) {
  ProcessEnv env;
  env.home = "/home/u";
  env.xdg_config_home = "/xdg";
  EXPECT_EQ(layering::user_app_dir(env), fs::path("/xdg/quorvel"));
  env.xdg_config_home = "relative/xdg";  // only an absolute path counts
  EXPECT_EQ(layering::user_app_dir(env), fs::path("/home/u/.config/quorvel"));
  EXPECT_EQ(layering::legacy_user_config_paths(env),
            (std::vector<fs::path>{"/home/u/.config/tesk-project/config.toml",
                                   "/home/u/.config/tesk-project/config/config.toml",
                                   "/home/u/.config/tesk-project/settings.json"}));
  // Without a home directory there is no per-user folder at all, even where
  // XDG_CONFIG_HOME names an absolute one.
  env.home.reset();
  TempDir dir;  // should a folder be found after all, the save stays in here
  for (const std::string& xdg : {std::string("relative/xdg"), dir.path().string()}) {
    SCOPED_TRACE(xdg);
    env.xdg_config_home = xdg;
    EXPECT_FALSE(layering::user_app_dir(env));
    EXPECT_TRUE(layering::legacy_user_config_paths(env).empty());
    auto saved = layering::save_user_overlay(AppConfig{}, layering::user_app_dir(env));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "无法解析用户配置目录");
  }
}

TEST(LoadMerged, NoFilesGivesBuiltInWithOneLine) {
  Harness h;
  const AppConfig c = h.load();
  AppConfig expected;
  expected.filters.migrate_legacy_record_off();
  EXPECT_EQ(text_of(c), text_of(expected));
  ASSERT_EQ(h.lines().size(), 1U);
  EXPECT_EQ(h.lines()[0], "使用内置默认配置（未能读 " + h.base().string() + ": read config " + h.base().string() +
                              ": No such file or directory)");
  // The log, which starts after loading, gets it too: a desktop user never
  // sees the error stream.
  EXPECT_EQ(h.warnings, h.lines());
  EXPECT_FALSE(fs::exists(h.settings()));  // loading writes nothing without a legacy file
}

TEST(LoadMerged, BaseFileFailureIsQuotedAndRedacted) {
  Harness h;
  std::string doc(test::kMinimalBase);
  doc.replace(doc.find("[sources.tesk]\n"), 15, "[sources.tesk]\nrefresh_token = 1 # qvrt_abcdefghijkl\n");
  write_file(h.base(), doc);
  const AppConfig c = h.load();
  EXPECT_EQ(c.map.tile_base, AppConfig{}.map.tile_base);
  const std::string out = h.err.str();
  EXPECT_TRUE(out.starts_with("使用内置默认配置（未能读 " + h.base().string() + ": TOML parse error at line ")) << out;
  EXPECT_NE(out.find("invalid type: integer `1`, expected a string)"), std::string::npos) << out;
  EXPECT_EQ(out.find("qvrt_abcdefghijkl"), std::string::npos) << out;
}

TEST(LoadMerged, LayerOrderAndTokens) {
  Harness h;
  write_file(h.base(), test::base_replacing("[sources.tesk]\n",
                                            "[sources.tesk]\naccess_token = \"qvat_frombase01\"\n"
                                            "refresh_token = \"qvrt_frombase01\"\n"));
  write_file(h.settings(), R"({"sources": {"tesk": {"access_token": null, "refresh_token": "qvrt_fromoverlay1"}},
                               "window": {"x": 10}})");
  h.env.access_token = "  qvat_fromenv001\t";
  h.env.refresh_token = "not-a-refresh-token";
  AppConfig c = h.load();
  EXPECT_EQ(c.sources.tesk.access_token, std::optional<std::string>("qvat_fromenv001"));
  // The overlay beats the base; a refused variable changes nothing.
  EXPECT_EQ(c.sources.tesk.refresh_token, std::optional<std::string>("qvrt_fromoverlay1"));
  EXPECT_EQ(c.window.x, std::optional<float>(10.0F));
  EXPECT_FALSE(c.window.y);
  EXPECT_EQ(h.lines().back(), "已合并用户配置 " + h.settings().string());

  Harness blank;
  write_file(blank.base(), test::base_replacing("[sources.tesk]\n", "[sources.tesk]\naccess_token = \"qvat_kept0001\"\n"));
  blank.env.access_token = " \u3000 ";
  blank.env.refresh_token = " qvrt_fromenv0001 ";
  // The environment, applied again after the overlay, beats it.
  write_file(blank.settings(), R"({"sources": {"tesk": {"refresh_token": "qvrt_fromoverlay2"}}})");
  c = blank.load();
  EXPECT_EQ(c.sources.tesk.access_token, std::optional<std::string>("qvat_kept0001"));
  EXPECT_EQ(c.sources.tesk.refresh_token, std::optional<std::string>("qvrt_fromenv0001"));
}

TEST(LoadMerged, StationRelayAndYahooMigration) {
  Harness h;
  write_file(h.base(), test::base_with("[sources.stations]\njma_source = \"YaHoo\"\njma_tesk_ws = \"wss://j\"\n"));
  AppConfig c = h.load();
  EXPECT_EQ(c.sources.stations.jma_source, "tesk");
  EXPECT_TRUE(c.sources.tesk.station_enabled);
  EXPECT_EQ(c.sources.tesk.station_ws_url, "wss://j");

  Harness off;
  write_file(off.base(), test::base_with("[sources.stations]\njma_source = \" yahoo\"\n"));
  c = off.load();
  EXPECT_EQ(c.sources.stations.jma_source, " yahoo");
  EXPECT_FALSE(c.sources.tesk.station_enabled);
  EXPECT_EQ(c.sources.tesk.station_ws_url, default_tesk_station_ws());
}

TEST(Overlay, MergeSemantics) {
  AppConfig c;
  c.sources.wolfx.ws_urls = {"wss://a", "wss://b"};
  c.travel.mag_spread_km = {{1, 2, 3}, {4, 5, 6}};
  c.local = {35.0, 139.0};
  TempDir dir;
  const auto apply = [&](std::string_view json) {
    write_file(dir.path() / "o.json", json);
    return c.apply_user_overlay_file(dir.path() / "o.json");
  };
  ASSERT_TRUE(apply("{}"));
  // A key named twice in one object keeps its later value.
  ASSERT_TRUE(apply(R"({"ui": {"theme": "first", "theme": "second"}})"));
  EXPECT_EQ(c.ui.theme, "second");
  ASSERT_TRUE(apply(R"({"sources": {"wolfx": {"ws_urls": ["wss://only"]}, "typhoon": {"poll_secs": 30}},
                        "local": {"latitude": null}, "travel": {"mag_spread_km": [[7, 9.5, null, 600]]},
                        "unknown": {"deep": [1]}})"));
  EXPECT_EQ(c.sources.wolfx.ws_urls, std::vector<std::string>{"wss://only"});
  EXPECT_EQ(c.sources.typhoon.poll_secs, 30U);
  EXPECT_TRUE(c.sources.typhoon.enabled);
  EXPECT_FALSE(c.local.latitude);
  EXPECT_EQ(c.local.longitude, std::optional<double>(139.0));
  EXPECT_EQ(c.travel.mag_spread_km, (std::vector<MagSpreadPoint>{{7, 9.5, 600}}));

  // An array replaces a record whole: unlisted source records take their defaults.
  c.sources.stations.kma_enabled = false;
  ASSERT_TRUE(apply(R"({"sources": [{}, {}, {}]})"));
  EXPECT_TRUE(c.sources.stations.kma_enabled);
  ASSERT_TRUE(apply(R"({"sources": {"stations": []}})"));
  EXPECT_FALSE(c.sources.stations.kma_enabled);

  // The older volcano switch name; both names together stay a duplicate.
  ASSERT_TRUE(apply(R"({"sources": {"pancakes": {"jma_atom": false}}})"));
  EXPECT_FALSE(c.sources.pancakes.jma_volcano);
  auto both = apply(R"({"sources": {"pancakes": {"jma_atom": true, "jma_volcano": true}}})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().display(), "settings.json → AppConfig: duplicate field `jma_volcano`");

  write_file(dir.path() / "legacy.toml", "[sources.pancakes]\njma_atom = true\n[ui]\ntheme = \"light\"\n");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "legacy.toml"));
  EXPECT_TRUE(c.sources.pancakes.jma_volcano);
  EXPECT_EQ(c.ui.theme, "light");
  write_file(dir.path() / "both.toml", "[sources.pancakes]\njma_atom = false\njma_volcano = false\n");
  auto both_toml = c.apply_user_overlay_file(dir.path() / "both.toml");
  ASSERT_FALSE(both_toml);
  EXPECT_TRUE(both_toml.error().display().starts_with("TOML overlay → AppConfig: duplicate field `jma_volcano`"))
      << both_toml.error().display();
  EXPECT_TRUE(c.sources.pancakes.jma_volcano);
}

TEST(Overlay, MergeOfBareTrees) {
  // The same cases through both trees: objects (tables) merge key by key and
  // keep what the overlay does not name; anything else replaces whole.
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  } const cases[] = {
      {R"({"a": {"x": 1, "y": {"p": 1, "q": 2}}, "b": 2})", R"({"a": {"y": {"q": 3, "r": 4}}})",
       R"({"a": {"x": 1, "y": {"p": 1, "q": 3, "r": 4}}, "b": 2})"},
      {R"({"a": [1, 2, 3]})", R"({"a": [4]})", R"({"a": [4]})"},
      {R"({"a": [{"x": 1}]})", R"({"a": [{"y": 2}]})", R"({"a": [{"y": 2}]})"},  // arrays are not merged by position
      {R"({"a": {"x": 1}})", R"({"a": 5})", R"({"a": 5})"},
      {R"({"a": 5})", R"({"a": {"x": 1}})", R"({"a": {"x": 1}})"},
      {R"({"a": {"x": 1}})", R"({"a": {}})", R"({"a": {"x": 1}})"},
      {R"({"a": {"x": 1}})", R"({"b": {"c": {"d": true}}})", R"({"a": {"x": 1}, "b": {"c": {"d": true}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlay);
    const auto base = nlohmann::json::parse(c.base);
    const auto overlay = nlohmann::json::parse(c.overlay);
    const auto merged = nlohmann::json::parse(c.merged);
    EXPECT_EQ(merge_json(base, overlay), merged);

    // The TOML tree has no null; JSON text with objects, arrays and numbers
    // is also a TOML inline table once each top-level key is its own line.
    const auto as_toml = [](const nlohmann::json& j) {
      std::string text;
      for (auto it = j.begin(); it != j.end(); ++it) text += it.key() + " = " + it.value().dump() + "\n";
      for (auto at = text.find("\":"); at != std::string::npos; at = text.find("\":")) text.replace(at, 2, "\" =");
      return toml::parse(text);
    };
    EXPECT_EQ(merge_toml(as_toml(base), as_toml(overlay)), as_toml(merged));
  }
  // Null replaces any value, an object included.
  EXPECT_EQ(merge_json(nlohmann::json::parse(R"({"a": {"x": 1}})"), nlohmann::json::parse(R"({"a": null})")),
            nlohmann::json::parse(R"({"a": null})"));
  // A root that is not an object replaces the base whole.
  EXPECT_EQ(merge_json(nlohmann::json::parse(R"({"a": 1})"), nlohmann::json::array()), nlohmann::json::array());
}

TEST(Overlay, RefusedWholeWithTheFailedStep) {
  AppConfig c;
  c.ui.theme = "light";
  c.filters.set_record_mag("jma", 4.0);
  const std::string before = text_of(c);
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // "{path}" stands for the file's path
  };
  const Case cases[] = {
      {"a.json", R"({"ui": {"theme": null}})", "settings.json → AppConfig: invalid type: null, expected a string"},
      {"b.json", "[]", "settings.json → AppConfig: invalid length 0, expected struct AppConfig with 10 elements"},
      {"c.json", "5", "settings.json → AppConfig: invalid type: integer `5`, expected struct AppConfig"},
      {"d.json", R"({"window": {"width": "wide"}})", "settings.json → AppConfig: invalid type: string \"wide\", expected f32"},
      {"e.json", "{", ""},
      {"f.toml", "[ui]\ntheme = 3\n", "TOML overlay → AppConfig: invalid type: integer `3`, expected a string\nin `ui.theme`"},
      {"g.toml", "ui = [", ""},
      {"h.json", std::string("{\"ui\": {\"theme\": \"\xff\"}}"), "read {path}: stream did not contain valid UTF-8"},
      {"missing.json", "", "read {path}: No such file or directory"},
  };
  for (const auto& c0 : cases) {
    const fs::path p = dir.path() / c0.name;
    if (c0.name != "missing.json") write_file(p, c0.content);
    auto r = c.apply_user_overlay_file(p);
    ASSERT_FALSE(r) << c0.name;
    std::string expected = c0.error;
    if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, p.string());
    if (expected.empty()) {
      const std::string prefix = c0.name.ends_with(".json") ? "parse settings.json: " : "parse TOML overlay: ";
      EXPECT_TRUE(r.error().display().starts_with(prefix)) << r.error().display();
    } else {
      EXPECT_EQ(r.error().display(), expected) << c0.name;
    }
    EXPECT_EQ(text_of(c), before) << c0.name;
  }
  // A folder is not read as an empty file: the failure names the read.
  fs::create_directories(dir.path() / "folder.json");
  auto folder = c.apply_user_overlay_file(dir.path() / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "read " + (dir.path() / "folder.json").string() + ": Is a directory");
  Harness h;
  fs::create_directories(h.base());
  h.load();
  EXPECT_EQ(h.err.str(), "使用内置默认配置（未能读 " + h.base().string() + ": read config " + h.base().string() +
                             ": Is a directory)\n");
}

TEST(Overlay, DeepNestingIsRefusedNotFollowed) {
  // A damaged or hostile file must not exhaust the stack at every start: the
  // merge and the reader walk the tree recursively.
  AppConfig c;
  const std::string before = text_of(c);
  TempDir dir;
  constexpr std::size_t kDepth = 200000;
  for (const char* shape : {"[", "{\"a\":"}) {
    std::string text = "{\"unknown\": ";
    for (std::size_t i = 0; i < kDepth; ++i) text += shape;
    text += "0";
    for (std::size_t i = 0; i < kDepth; ++i) text += shape[0] == '[' ? ']' : '}';
    text += "}";
    write_file(dir.path() / "deep.json", text);
    auto r = c.apply_user_overlay_file(dir.path() / "deep.json");
    ASSERT_FALSE(r) << shape;
    EXPECT_TRUE(r.error().display().starts_with("parse settings.json: ")) << r.error().display();
    EXPECT_EQ(text_of(c), before);
  }
  std::string toml = "x = ";
  for (std::size_t i = 0; i < kDepth; ++i) toml += '[';
  write_file(dir.path() / "deep.toml", toml);
  auto t = c.apply_user_overlay_file(dir.path() / "deep.toml");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().display().starts_with("parse TOML overlay: ")) << t.error().display();
  // Ordinary depth still merges.
  write_file(dir.path() / "ok.json", R"({"unknown": [[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]], "ui": {"theme": "light"}})");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "ok.json"));
  EXPECT_EQ(c.ui.theme, "light");
}

TEST(Overlay, ManySmallObjectsUnderAnUnknownKeyLoad) {
  // Many small objects under one key that the model does not know: a parse
  // that revisits the array at the end of each object took minutes for a
  // large file. How the time grows with the count is measured in
  // bench/tesk_config_layering.cpp (BM_LoadManySmallObjects); here the file
  // loads and the known key beside them is taken.
  TempDir dir;
  std::string text = R"({"ui": {"theme": "light"}, "unknown": [)";
  for (std::size_t i = 0; i < 20'000; ++i) text += i == 0 ? R"({"a": 1})" : R"(, {"a": 1})";
  text += "]}";
  write_file(dir.path() / "many.json", text);
  AppConfig c;
  auto r = c.apply_user_overlay_file(dir.path() / "many.json");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(c.ui.theme, "light");
}

TEST(Overlay, DeepDottedTomlKeysAreRefusedNotFollowed) {
  // A dotted key or table header nests one table per dot, and the TOML
  // reader builds, copies and frees those tables recursively.
  AppConfig c;
  const std::string before = text_of(c);
  TempDir dir;
  std::string path = "a";
  for (int i = 0; i < 400000; ++i) path += ".a";
  for (const std::string& text : {path + " = 1\n", "[" + path + "]\nx = 1\n", "x = { " + path + " = 1 }\n"}) {
    write_file(dir.path() / "deep.toml", text);
    auto r = c.apply_user_overlay_file(dir.path() / "deep.toml");
    ASSERT_FALSE(r) << text.substr(text.size() - 12);
    EXPECT_TRUE(r.error().display().starts_with("parse TOML overlay: ")) << r.error().display();
    EXPECT_EQ(text_of(c), before);
  }
  auto base = read_base_document(path + " = 1\n");
  ASSERT_FALSE(base);
  EXPECT_NE(base.error().message.find("nested deeper"), std::string::npos) << base.error().message;

  // Dots that are not key separators do not count: numbers, strings, comments.
  std::string floats = "unknown = [";
  for (int i = 0; i < 2000; ++i) floats += "1.5, ";
  floats += "2.5]\n";
  std::string dotted_text(2000, '.');
  write_file(dir.path() / "ok.toml", floats + "note = \"" + dotted_text + "\" # " + dotted_text +
                                         "\nlit = '''\n" + dotted_text + "\n'''\n[ui]\ntheme = \"light\"\n"
                                         "[\"a.b.c\".d]\ne = 1\n");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "ok.toml"));
  EXPECT_EQ(c.ui.theme, "light");
}

// Depth is nesting: an inline table that closes gives its level back, so a
// line may hold any number of them side by side.
TEST(Overlay, SiblingInlineTablesAreNotNesting) {
  TempDir dir;
  constexpr int kRows = 200;
  std::string rows = "mag_spread_km = [";
  for (int i = 0; i < kRows; ++i) {
    rows += fmt::format("{}{{ min_magnitude = {}.0, max_magnitude = {}.5, max_km = 800.0 }}", i == 0 ? "" : ", ",
                        i % 9, i % 9);
  }
  rows += "]\n";
  std::string dotted = "unknown = {";
  for (int i = 0; i < kRows; ++i) dotted += fmt::format("{}k{}.a.b = {{ c.d = 1 }}", i == 0 ? "" : ", ", i);
  dotted += "}\n";
  const std::string both = "[travel]\n" + rows + dotted;

  write_file(dir.path() / "rows.toml", both);
  AppConfig c;
  auto r = c.apply_user_overlay_file(dir.path() / "rows.toml");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(c.travel.mag_spread_km.size(), static_cast<std::size_t>(kRows));
  auto base = read_base_document(test::base_replacing("linear_last_resort = true",
                                                      "linear_last_resort = true\n" + rows + dotted));
  ASSERT_TRUE(base) << base.error().message;
  EXPECT_EQ(base->travel.mag_spread_km.size(), static_cast<std::size_t>(kRows));

  // Nested, every level counts; a level given back is taken again.
  const auto nested = [](int levels, std::string_view before) {
    std::string text = std::string(before) + "unknown = [{ a = 1 }, ";
    for (int i = 0; i < levels; ++i) text += "{ a = ";
    text += "1";
    for (int i = 0; i < levels; ++i) text += " }";
    return text + "]\n";
  };
  for (const std::string_view before : {"", "x = [{a = {b = 1}}, {c = 2}]\n"}) {
    write_file(dir.path() / "deep.toml", nested(129, before));
    auto deep = c.apply_user_overlay_file(dir.path() / "deep.toml");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().display().find("nested deeper than 128 levels"), std::string::npos)
        << deep.error().display();
    write_file(dir.path() / "deep.toml", nested(128, before));
    EXPECT_TRUE(c.apply_user_overlay_file(dir.path() / "deep.toml"));
  }
  std::string deep_after = "x = [";
  for (int i = 0; i < kRows; ++i) deep_after += "{ a = 1 }, ";
  for (int i = 0; i < 129; ++i) deep_after += "{ a = ";
  deep_after += "1";
  for (int i = 0; i < 129; ++i) deep_after += " }";
  deep_after += "]\n";
  auto refused = read_base_document(deep_after);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("nested deeper"), std::string::npos) << refused.error().message;
}

TEST(Overlay, BaseThatTomlCannotHoldIsReported) {
  AppConfig c;
  c.log.keep_days = std::uint64_t{1} << 63;
  TempDir dir;
  write_file(dir.path() / "legacy.toml", "[ui]\ntheme = \"light\"\n");
  auto r = c.apply_user_overlay_file(dir.path() / "legacy.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "serialize base config: u64 value was too large");
  EXPECT_EQ(c.ui.theme, "dark");
  // The JSON merge base holds the full range.
  write_file(dir.path() / "o.json", R"({"ui": {"theme": "light"}})");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "o.json"));
  EXPECT_EQ(c.log.keep_days, std::uint64_t{1} << 63);
}

TEST(Overlay, FormatChosenByNameInAnyCase) {
  TempDir dir;
  AppConfig c;
  write_file(dir.path() / "X.JSON", R"({"ui": {"theme": "json"}})");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "X.JSON"));
  EXPECT_EQ(c.ui.theme, "json");
  write_file(dir.path() / "x.json.bak", "[ui]\ntheme = \"toml\"\n");
  ASSERT_TRUE(c.apply_user_overlay_file(dir.path() / "x.json.bak"));
  EXPECT_EQ(c.ui.theme, "toml");
  // A name that is not UTF-8 is not taken for JSON, whatever its ending.
  const fs::path odd = dir.path() / "\xff.json";
  write_file(odd, "[ui]\ntheme = \"odd\"\n");
  ASSERT_TRUE(c.apply_user_overlay_file(odd));
  EXPECT_EQ(c.ui.theme, "odd");
}

TEST(Overlay, AnOverlayChangesOnlyWhatItNames) {
  // Every value goes through the merge base and is read back: a lossy step
  // (a float, an absent optional, a large integer, a map) would change
  // settings the overlay never named.
  AppConfig c;
  c.ui.theme = "light";
  c.window.x = 10.1F;
  c.window.y = -3.3F;
  c.audio.master_volume = 0.7F;
  c.local = {35.123456789, 139.1};
  c.travel.mag_spread_km = {{1, 2.5, 3}};
  c.sources.tesk.access_token = "qvat_inmemory01";
  c.sources.tesk.refresh_token = "qvrt_kept000001";
  c.sources.tesk.refresh_expire_at = 1765500000.123;
  c.sources.p2pquake.poll_secs = 2.7;
  c.filters.set_record_mag("jma", 4.1);
  c.filters.set_record_source_enabled("cenc", false);
  c.filters.place_whitelist = "东京 | 大阪";
  c.log.keep_days = 123456789012ULL;
  AppConfig moved = c;
  moved.window.x = 10.0F;
  struct Case {
    const char* name;
    const char* text;
    const AppConfig* expected;
  } const cases[] = {
      {"empty.json", "{}", &c},
      {"empty.toml", "", &c},
      {"window.json", R"({"window": {"x": 10}})", &moved},
      {"window.toml", "[window]\nx = 10\n", &moved},
  };
  TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AppConfig d = c;
    write_file(dir.path() / k.name, k.text);
    ASSERT_TRUE(d.apply_user_overlay_file(dir.path() / k.name));
    EXPECT_EQ(text_of(d), text_of(*k.expected));
  }
}

TEST(LoadMerged, InvalidSettingsKeptAsCopyAndStopsLegacySearch) {
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  const std::string bad = R"({"ui": {"theme": null}, "window": {"x": 5}})";
  write_file(h.settings(), bad);
  fs::permissions(h.settings(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  write_file(h.legacy("settings.json"), R"({"ui": {"theme": "legacy"}})");
  const AppConfig c = h.load();
  EXPECT_EQ(c.ui.theme, "dark");
  EXPECT_FALSE(c.window.x);
  const auto lines = h.lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_TRUE(lines[0].starts_with("用户配置无效，已忽略 " + h.settings().string() + ": settings.json → AppConfig: "));
  fs::path copy = h.settings();
  copy += ".invalid";
  EXPECT_EQ(read_file(copy), bad);
  EXPECT_NE(lines[1].find(copy.string()), std::string::npos);
  // The user's file may be readable by others (written by hand or by an older
  // version); the copy, which keeps the refresh token past the next save, is not.
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  // A later save may replace settings.json; the user's text survives beside it.
  ASSERT_TRUE(layering::save_user_overlay(c, h.settings().parent_path()));
  EXPECT_EQ(read_file(copy), bad);

  // At later starts the copy of an earlier run stays: it may be the only one
  // of the user's settings and token. A file that fails differently is kept
  // under the next free number, and the message names it; one with the
  // bytes of a kept copy is kept there, once.
  const std::string cut = R"({"window": {"x": 5)";
  const std::string other = R"({"ui": {"theme": 1}})";
  const auto numbered = [&](int n) {
    fs::path p = copy;
    p += "." + std::to_string(n);
    return p;
  };
  const struct {
    std::string text;
    fs::path kept_as;
  } starts[] = {{cut, numbered(1)}, {cut, numbered(1)}, {bad, copy}, {other, numbered(2)}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.text);
    write_file(h.settings(), start.text);
    h.err.str("");
    h.warnings.clear();
    EXPECT_FALSE(h.load().window.x);
    ASSERT_EQ(h.lines().size(), 2U) << h.err.str();
    EXPECT_TRUE(h.lines()[0].starts_with("用户配置无效，已忽略 " + h.settings().string() + ": ")) << h.lines()[0];
    EXPECT_EQ(h.lines()[1], "已将无效的用户配置另存为 " + start.kept_as.string());
    EXPECT_EQ(h.warnings, h.lines());
    EXPECT_EQ(read_file(start.kept_as), start.text);
    EXPECT_EQ(read_file(h.settings()), start.text);  // loading itself writes nothing over it
  }
  EXPECT_EQ(read_file(copy), bad);
  EXPECT_EQ(read_file(numbered(1)), cut);
  EXPECT_FALSE(fs::exists(numbered(3)));
}

// The log lines of the process while alive, as the log writer gets them.
class LogLines {
 public:
  LogLines() : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
  }
  ~LogLines() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> with(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& line : sink_->last_formatted()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  std::shared_ptr<spdlog::logger> previous_;
};

// A start that refused the user's settings.json and kept it aside as
// settings.json.invalid.
struct RefusedStart {
  RefusedStart() {
    write_file(h.base(), test::kMinimalBase);
    write_file(h.settings(), bad);
    c = h.load();
  }
  Harness h;
  const std::string bad = R"({"ui": {"theme": null}})";
  AppConfig c;
  const fs::path app = h.settings().parent_path();
  const fs::path copy = fs::path(h.settings()) += ".invalid";
};

// A save that keeps the user's file aside says so once, where it kept it;
// one that finds the copy already kept (at start-up, or by an earlier save)
// makes none and says nothing of one.
TEST(SaveUserOverlay, ACopyKeptIsLoggedOnlyWhenMade) {
  RefusedStart start;
  auto& [h, bad, c, app, copy] = start;
  ASSERT_EQ(read_file(copy), bad);

  LogLines logs;
  constexpr std::string_view kKept = "保存前已另存副本";
  auto first = layering::save_user_overlay_outcome(c, app);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(logs.with(kKept).empty()) << logs.with(kKept).front();
  EXPECT_EQ(read_file(copy), bad);
  // The save still tells where the file it replaced is, for the user.
  EXPECT_EQ(first->kept_copy, copy);
  // Its own file replaced: no copy to tell of.
  auto own = layering::save_user_overlay_outcome(c, app);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->kept_copy);

  // Edited by hand into what a start refuses, then saved over: kept under
  // the next free name, and logged once with that name.
  const std::string edited = R"({"ui": {"theme": 5}})";
  fs::path numbered = copy;
  numbered += ".1";
  for (int round = 0; round < 2; ++round) {
    write_file(h.settings(), edited);
    auto saved = layering::save_user_overlay_outcome(c, app);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(saved->kept_copy, numbered);
    EXPECT_EQ(read_file(numbered), edited);
    const auto lines = logs.with(kKept);
    ASSERT_EQ(lines.size(), 1U) << round;
    EXPECT_NE(lines[0].find(numbered.string()), std::string::npos) << lines[0];
  }
  EXPECT_EQ(entries_in(app), 3U);  // settings.json and the two copies
}

TEST(SaveUserOverlay, TheCopyAStartKeptIsNamedByTheFirstWholeSaveAfterTheWindows) {
  // The window's size and place are saved a few moments after it opens, and
  // that save replaces the refused file whole; the user's first save of the
  // settings comes later and must still say where their text went.
  RefusedStart start;
  auto& [h, bad, c, app, copy] = start;

  auto window = layering::save_window_section(c, app);
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(read_file(copy), bad);

  auto first = layering::save_user_overlay_outcome(c, app);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->kept_copy, copy);
  auto again = layering::save_user_overlay_outcome(c, app);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->kept_copy);
}

TEST(LoadMerged, ARefusedOverlayThatCannotBeKeptAsideIsNeverReplaced) {
  // A folder holds the name of the copy, so nothing can be put beside the
  // refused file: for the rest of the run it is the user's only copy.
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  const std::string bad =
      R"({"ui": {"theme": "light", "language": 7}, "sources": {"tesk": {"refresh_token": "qvrt_onlycopy001"}}})";
  write_file(h.settings(), bad);
  fs::path copy = h.settings();
  copy += ".invalid";
  write_file(copy / "older", "x");
  const fs::path app = h.settings().parent_path();

  const AppConfig c = h.load();
  EXPECT_EQ(c.ui.theme, "dark");
  const auto lines = h.lines();
  ASSERT_EQ(lines.size(), 3U) << h.err.str();
  EXPECT_TRUE(lines[0].starts_with("用户配置无效，已忽略 " + h.settings().string() + ": ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("无法保留无效的用户配置副本 " + copy.string() + ": ")) << lines[1];
  EXPECT_EQ(lines[2], "本次运行不会改写 " + h.settings().string());
  // The log, which starts after loading, gets the same lines.
  EXPECT_EQ(h.warnings, lines);

  // No save of this run replaces it: not a whole save, not the window's.
  AppConfig edited = c;
  edited.window.x = 40.0F;
  for (const auto& [name, result] : {std::pair{"whole", layering::save_user_overlay(edited, app)},
                                     std::pair{"window", save_window(edited, app)}}) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().display(), "未改写 " + h.settings().string() +
                                            "：启动时未能采用此文件，也未能另存副本 " + copy.string())
        << name;
  }
  EXPECT_EQ(read_file(h.settings()), bad);
  EXPECT_EQ(read_file(copy / "older"), "x");
  EXPECT_EQ(entries_in(app), 2U);  // no temporary file either

  // Once a copy can be made (the next start), saves go ahead again.
  fs::remove_all(copy);
  h.err.str("");
  h.warnings.clear();
  const AppConfig again = h.load();
  EXPECT_EQ(read_file(copy), bad);
  EXPECT_EQ(h.warnings.size(), 2U) << h.err.str();
  ASSERT_TRUE(layering::save_user_overlay(again, app));
  EXPECT_EQ(read_file(copy), bad);
}

// Runs `body` in a child process, without root's privileges when the test
// runs as root (file permissions do not stop root), and gives its exit
// status: 0 when every check in it held, else the number of the first that
// failed.
int run_unprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

// Hands `p` to the user that run_unprivileged runs as.
void give_away(const fs::path& p) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  }
}

TEST(LoadMerged, AnOverlayThatCannotBeReadIsMovedAsideWhole) {
  // A file left owned by root after a run under sudo: the program cannot
  // read it, so it cannot copy it either, but it can move it out of the way.
  Harness h;
  ::chmod(h.dir.path().c_str(), 0755);
  write_file(h.base(), test::kMinimalBase);
  const std::string theirs = R"({"ui": {"theme": "light"}, "sources": {"tesk": {"refresh_token": "qvrt_rootowned01"}}})";
  write_file(h.settings(), theirs);
  const fs::path app = h.settings().parent_path();
  fs::create_directories(h.dir.path() / "home");
  for (const fs::path& p : {h.dir.path() / "xdg", app, h.dir.path() / "home"}) give_away(p);
  ASSERT_EQ(::chmod(h.settings().c_str(), 0), 0);
  fs::path copy = h.settings();
  copy += ".invalid";

  const int moved = run_unprivileged([&h, &copy, &app] {
    const AppConfig c = h.load();
    if (c.ui.theme != "dark") return 1;
    const auto lines = h.lines();
    if (lines.size() != 2 || !lines[0].starts_with("用户配置无效，已忽略 " + h.settings().string() + ": read ")) return 2;
    if (lines[1] != "已将无效的用户配置另存为 " + copy.string()) return 3;
    if (h.warnings != lines) return 4;
    return layering::save_user_overlay(c, app) ? 0 : 5;
  });
  EXPECT_EQ(moved, 0);
  ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
  EXPECT_EQ(read_file(copy), theirs);
  EXPECT_NE(read_file(h.settings()).find("\"theme\": \"dark\""), std::string::npos);

  // Moved, it never takes the place of an earlier copy.
  const std::string later = R"({"ui": {"theme": "later"}})";
  write_file(h.settings(), later);
  give_away(h.settings());
  ASSERT_EQ(::chmod(h.settings().c_str(), 0), 0);
  fs::path numbered = copy;
  numbered += ".1";
  const int beside = run_unprivileged([&h, &numbered] {
    (void)h.load();
    return h.lines().size() == 2 && h.lines()[1] == "已将无效的用户配置另存为 " + numbered.string() ? 0 : 1;
  });
  EXPECT_EQ(beside, 0);
  EXPECT_EQ(read_file(copy), theirs);
  ASSERT_EQ(::chmod(numbered.c_str(), 0600), 0);
  EXPECT_EQ(read_file(numbered), later);
  fs::remove(numbered);

  // Nowhere to move it: the file stays, and so do its bytes.
  write_file(h.settings(), theirs);
  ASSERT_EQ(::chmod(h.settings().c_str(), 0), 0);
  fs::remove(copy);
  fs::create_directories(copy);
  const int held = run_unprivileged([&h, &app] {
    const AppConfig c = h.load();
    if (h.lines().size() != 3 || h.warnings.size() != 3) return 1;
    if (layering::save_user_overlay(c, app)) return 2;
    return save_window(c, app) ? 3 : 0;
  });
  EXPECT_EQ(held, 0);
  ASSERT_EQ(::chmod(h.settings().c_str(), 0600), 0);
  EXPECT_EQ(read_file(h.settings()), theirs);

  // A per-user folder that cannot be entered is named, with the reason.
  fs::remove_all(copy);
  ASSERT_EQ(::chmod(app.c_str(), 0), 0);
  const int shut = run_unprivileged([&h, &app] {
    const AppConfig c = h.load();
    const std::string line = "无法进入用户配置目录 " + app.string() + ": Permission denied";
    if (h.lines() != std::vector<std::string>{line}) return 1;
    return h.warnings == h.lines() ? 0 : 2;
  });
  ::chmod(app.c_str(), 0700);
  EXPECT_EQ(shut, 0);
}

TEST(LoadMerged, APerUserFolderThatCannotBeEnteredIsReported) {
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  const fs::path app = h.settings().parent_path();
  write_file(app, "a file where the folder should be");
  h.load();
  const std::vector<std::string> expected{"无法进入用户配置目录 " + app.string() + ": Not a directory"};
  EXPECT_EQ(h.lines(), expected);
  EXPECT_EQ(h.warnings, expected);
}

// A folder (or anything but a file) named settings.json: the run starts on
// defaults and every save fails, so the user is told at load.
TEST(LoadMerged, ASettingsPathThatIsNoFileIsReported) {
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  fs::create_directories(h.settings());
  h.load();
  const std::vector<std::string> expected{"用户配置不是文件，已忽略 " + h.settings().string()};
  EXPECT_EQ(h.lines(), expected);
  EXPECT_EQ(h.warnings, expected);
  EXPECT_TRUE(fs::is_directory(h.settings()));
}

// Runs `body` in a child process that is killed after `seconds`: a read that
// blocks (a named pipe with no writer) then fails the test instead of
// hanging it. Gives the child's exit status, or -1 when it did not exit.
int run_with_deadline(const std::function<int()>& body, unsigned seconds = 60) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What may stand where a configuration file is expected, besides a file.
enum class NotAFile { Pipe, LinkToPipe, Folder, LinkToFolder };

// Puts `kind` at `p`; its own node (the pipe or folder) is `p` or, for a
// link, `p` with ".node" appended.
fs::path make_not_a_file(NotAFile kind, const fs::path& p) {
  fs::create_directories(p.parent_path());
  fs::path node = p;
  const bool link = kind == NotAFile::LinkToPipe || kind == NotAFile::LinkToFolder;
  if (link) node += ".node";
  if (kind == NotAFile::Pipe || kind == NotAFile::LinkToPipe) {
    EXPECT_EQ(::mkfifo(node.c_str(), 0600), 0) << node;
  } else {
    fs::create_directories(node);
  }
  if (link) fs::create_symlink(node, p);
  return node;
}

bool still_there(NotAFile kind, const fs::path& node) {
  const bool pipe = kind == NotAFile::Pipe || kind == NotAFile::LinkToPipe;
  return pipe ? fs::is_fifo(node) : fs::is_directory(node);
}

TEST(LoadMerged, NothingButARegularFileIsOpened) {
  // A named pipe without a writer blocks an ordinary open for good: the
  // program would never reach its window. Base file, user overlay and legacy
  // files alike are read only when they are files.
  for (const NotAFile kind : {NotAFile::Pipe, NotAFile::LinkToPipe, NotAFile::Folder}) {
    SCOPED_TRACE(static_cast<int>(kind));
    {
      Harness h;
      make_not_a_file(kind, h.base());
      EXPECT_EQ(run_with_deadline([&h] {
                  const AppConfig c = h.load();
                  return h.lines().at(0).starts_with("使用内置默认配置（未能读 " + h.base().string() +
                                                     ": read config " + h.base().string() + ": ")
                             ? 0
                             : 1;
                }),
                0);
    }
    {
      Harness h;
      write_file(h.base(), test::kMinimalBase);
      make_not_a_file(kind, h.settings());
      EXPECT_EQ(run_with_deadline([&h] {
                  (void)h.load();
                  return h.lines() == std::vector<std::string>{"用户配置不是文件，已忽略 " + h.settings().string()} ? 0 : 1;
                }),
                0);
    }
    {
      Harness h;
      write_file(h.base(), test::kMinimalBase);
      make_not_a_file(kind, h.legacy("config.toml"));
      write_file(h.legacy("settings.json"), R"({"ui": {"theme": "legacy"}})");
      EXPECT_EQ(run_with_deadline([&h] { return h.load().ui.theme == "legacy" ? 0 : 1; }), 0);
    }
  }
}

TEST(Save, ATargetThatIsNoFileIsLeftAlone) {
  // Neither save replaces what is not a file, directly or through a link:
  // a save through a link follows it, and a rename over a device node or a
  // pipe would put a file in its place (a save runs as root, sometimes).
  // Each fails with the reason and leaves the node as it was.
  for (const NotAFile kind : {NotAFile::Pipe, NotAFile::LinkToPipe, NotAFile::Folder, NotAFile::LinkToFolder}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const fs::path app = dir.path() / "quorvel";
    const fs::path target = app / "settings.json";
    const fs::path node = make_not_a_file(kind, target);
    const bool link = node != target;
    const std::string expected =
        "write " + target.string() + ": " + (link ? "links to " + node.string() + ", which is not" : "not") +
        " a regular file";
    AppConfig c;
    c.window.x = 12.0F;
    EXPECT_EQ(run_with_deadline([&] {
                for (const auto& r : {layering::save_user_overlay(c, app), save_window(c, app)}) {
                  if (r || r.error().display() != expected) return 1;
                }
                return 0;
              }),
              0)
        << expected;
    EXPECT_TRUE(still_there(kind, node));
    EXPECT_EQ(fs::is_symlink(target), link);
    EXPECT_EQ(entries_in(app), link ? 2U : 1U);  // no temporary file left behind
  }
}

TEST(LoadMerged, ASavedNonFiniteValueRefusesTheFileNextTimeButKeepsIt) {
  // A float that is not finite is saved as null, which no reader takes: the
  // next start ignores the whole file, so the user's copy must survive the
  // save that follows.
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  AppConfig c;
  c.ui.theme = "light";
  c.audio.master_volume = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(layering::save_user_overlay(c, h.settings().parent_path()));
  const std::string saved = read_file(h.settings());
  const AppConfig next = h.load();
  EXPECT_EQ(next.ui.theme, "dark");
  EXPECT_EQ(h.lines().at(0), "用户配置无效，已忽略 " + h.settings().string() +
                                 ": settings.json → AppConfig: invalid type: null, expected f32");
  ASSERT_TRUE(layering::save_user_overlay(next, h.settings().parent_path()));
  fs::path copy = h.settings();
  copy += ".invalid";
  EXPECT_EQ(read_file(copy), saved);
}

TEST(LoadMerged, ShippedBaseFileLoadsWholeAndQuietly) {
  // The base file that ships with the program: it must read without any
  // message, give the built-in configuration, and show users every setting
  // the program writes (optional values, which the writer leaves out when
  // absent, excepted).
  Harness h;
  const fs::path shipped = fs::path(TESK_SOURCE_DIR) / "resources" / "config" / "default.toml";
  const AppConfig c = layering::load_merged(shipped, h.env, h.err);
  EXPECT_EQ(h.err.str(), "");
  AppConfig expected;
  expected.filters.migrate_legacy_record_off();
  EXPECT_EQ(text_of(c), text_of(expected));
  EXPECT_EQ(c.travel.primary, "jma2001");
  EXPECT_EQ(c.travel.fallback, "ak135");

  const toml::table doc = toml::parse(read_file(shipped));
  const auto written = serialize_toml(AppConfig{});
  ASSERT_TRUE(written);
  std::vector<std::string> missing;
  const auto walk = [&](const auto& self, const toml::table& want, const toml::table& have,
                        const std::string& prefix) -> void {
    for (auto&& [key, value] : want) {
      const std::string path = prefix + std::string(key.str());
      const toml::node* found = have.get(key.str());
      if (found == nullptr) {
        missing.push_back(path);
      } else if (value.is_table() && found->is_table()) {
        self(self, *value.as_table(), *found->as_table(), path + ".");
      }
    }
  };
  walk(walk, *written, doc, "");
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST(LoadMerged, LegacyFilesTriedInOrderAndTheFirstUsableSaved) {
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  write_file(h.legacy("config.toml"), "[ui]\ntheme = 3\n");
  write_file(h.legacy("settings.json"), R"({"ui": {"theme": "legacy"}})");
  h.env.access_token = "qvat_neverondisk";
  h.env.refresh_token = "qvrt_fromenv0002";
  const AppConfig c = h.load();
  EXPECT_EQ(c.ui.theme, "legacy");
  const auto lines = h.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "旧配置无法读取 " + h.legacy("config.toml").string() +
                          ": TOML overlay → AppConfig: invalid type: integer `3`, expected a string");
  EXPECT_EQ(lines[1], "in `ui.theme`");
  EXPECT_EQ(lines[2], "已从旧配置迁移 " + h.legacy("settings.json").string() + " → settings.json");
  EXPECT_EQ(h.warnings, std::vector<std::string>{lines[0] + "\n" + lines[1]});
  const std::string saved = read_file(h.settings());
  EXPECT_NE(saved.find("\"theme\": \"legacy\""), std::string::npos);
  EXPECT_EQ(saved.find("qvat_neverondisk"), std::string::npos);
  EXPECT_NE(saved.find("\"access_token\": null"), std::string::npos);
  // The migration save follows the first pass over the environment: the
  // refresh token from it is kept, as on every save.
  EXPECT_NE(saved.find("\"refresh_token\": \"qvrt_fromenv0002\""), std::string::npos);
  EXPECT_EQ(c.sources.tesk.access_token, std::optional<std::string>("qvat_neverondisk"));

  // The first usable file ends the search: a later one is not merged as well.
  Harness two;
  write_file(two.base(), test::kMinimalBase);
  write_file(two.legacy("config/config.toml"), "[ui]\ntheme = \"nested\"\n");
  write_file(two.legacy("settings.json"), R"({"ui": {"theme": "later"}, "window": {"x": 7}})");
  const AppConfig first = two.load();
  EXPECT_EQ(first.ui.theme, "nested");
  EXPECT_FALSE(first.window.x);
  EXPECT_EQ(two.lines(), std::vector<std::string>{"已从旧配置迁移 " + two.legacy("config/config.toml").string() +
                                                  " → settings.json"});
  EXPECT_NE(read_file(two.settings()).find("\"theme\": \"nested\""), std::string::npos);

  // Once settings.json exists the legacy files are not read again.
  Harness again;
  write_file(again.base(), test::kMinimalBase);
  write_file(again.settings(), "{}");
  write_file(again.legacy("config.toml"), "[ui]\ntheme = \"legacy\"\n");
  EXPECT_EQ(again.load().ui.theme, "dark");
}

TEST(Save, ExactTextMigratedCopyAndPrivatePermissions) {
  TempDir dir;
  const fs::path app = dir.path() / "a" / "b" / "quorvel";
  AppConfig c;
  c.sources.tesk.access_token = "qvat_inmemory01";
  c.sources.tesk.refresh_token = "qvrt_kept000001";
  c.sources.tesk.refresh_expire_at = 1765500000.5;
  c.sources.stations.jma_source = "YAHOO";
  c.filters.record_mag["cenc"] = -1.0;
  const std::string live_before = text_of(c);

  auto saved = layering::save_user_overlay(c, app);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, app / "settings.json");
  EXPECT_EQ(text_of(c), live_before);  // the live configuration is untouched

  AppConfig expected = c;
  expected.sources.tesk.access_token.reset();
  expected.sources.stations.jma_source = "tesk";
  expected.filters.record_mag["cenc"] = 0.0;
  expected.filters.record_enabled = {{"cenc", false}, {"other", false}};
  const std::string text = read_file(*saved);
  auto back = deserialize_json<AppConfig>(nlohmann::json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(serialize_json(*back), serialize_json(expected));
  EXPECT_NE(text.find("\"refresh_expire_at\": 1765500000.5"), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  struct stat st{};
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  for (const fs::path& d : {dir.path() / "a", dir.path() / "a" / "b", app}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U) << d;
  }
  // The built-in configuration saves as exactly its indented text (after the
  // migration gives "other" its switch).
  auto plain = layering::save_user_overlay(AppConfig{}, app);
  ASSERT_TRUE(plain);
  AppConfig migrated;
  migrated.filters.migrate_legacy_record_off();
  EXPECT_EQ(read_file(*plain), serialize_pretty(migrated));

  // No temporary file is left behind.
  EXPECT_EQ(entries_in(app), 1U);
}

TEST(Save, ALinkedSettingsFileStaysALink) {
  // Renaming over the link itself would cut it off from the file the user
  // keeps elsewhere, which then silently stops receiving saves.
  TempDir dir;
  const fs::path app = dir.path() / "quorvel";
  const fs::path kept = dir.path() / "dotfiles" / "quorvel.json";
  write_file(kept, "{}");
  fs::create_directories(app);
  fs::create_symlink(kept, app / "settings.json");
  AppConfig c;
  c.ui.theme = "light";
  auto saved = layering::save_user_overlay(c, app);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(fs::is_symlink(app / "settings.json"));
  AppConfig expected = c;
  expected.filters.migrate_legacy_record_off();
  EXPECT_EQ(read_file(kept), serialize_pretty(expected));
  struct stat st{};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(entries_in(kept.parent_path()), 1U);  // no temporary file left beside the linked file

  // The window save, which reads the file first, reads and writes through
  // the link as well.
  c.window.x = 33.0F;
  ASSERT_TRUE(save_window(c, app));
  EXPECT_TRUE(fs::is_symlink(app / "settings.json"));
  expected.window.x = 33.0F;
  EXPECT_EQ(read_file(kept), serialize_pretty(expected));
  EXPECT_EQ(entries_in(kept.parent_path()), 1U);

  // A link whose file is gone is replaced by the file itself.
  fs::remove(kept);
  ASSERT_TRUE(layering::save_user_overlay(c, app));
  EXPECT_FALSE(fs::is_symlink(app / "settings.json"));
  EXPECT_EQ(read_file(app / "settings.json"), serialize_pretty(expected));
}

TEST(Save, FailedWriteLeavesThePreviousFile) {
  TempDir dir;
  const fs::path app = dir.path() / "quorvel";
  ASSERT_TRUE(layering::save_user_overlay(AppConfig{}, app));
  const std::string before = read_file(app / "settings.json");

  // A file-size limit stands in for a full disk (permissions do not stop root).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{512, 512};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    AppConfig c;
    c.ui.theme = "light";
    auto r = layering::save_user_overlay(c, app);
    const bool ok = !r && r.error().display().starts_with("write " + (app / "settings.json").string() + ": ");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(app / "settings.json"), before);
  EXPECT_EQ(entries_in(app), 1U);

  // A folder that takes no new file. Permissions do not stop root, an
  // immutable folder does; without either the case cannot be made here.
  {
    struct ReadOnlyFolder {
      fs::path dir;
      bool immutable = false;
      bool made = false;
      explicit ReadOnlyFolder(fs::path d) : dir(std::move(d)) {
        if (::geteuid() != 0) {
          made = ::chmod(dir.c_str(), S_IRUSR | S_IXUSR) == 0;
          return;
        }
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
          flags |= FS_IMMUTABLE_FL;
          made = immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
      }
      ~ReadOnlyFolder() {
        if (!made) return;
        if (!immutable) {
          ::chmod(dir.c_str(), S_IRWXU);
          return;
        }
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
          flags &= ~FS_IMMUTABLE_FL;
          ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
      }
    } read_only(app);
    if (read_only.made) {
      AppConfig c;
      c.ui.theme = "light";
      auto r = layering::save_user_overlay(c, app);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().display().starts_with("write " + (app / "settings.json").string() + ": "))
          << r.error().display();
      EXPECT_EQ(read_file(app / "settings.json"), before);
    }
  }

  // A failed rename (a folder in the file's place) also removes the
  // temporary file and reports the write.
  const fs::path blocked = dir.path() / "blocked";
  write_file(blocked / "settings.json" / "keep", "x");
  auto r = layering::save_user_overlay(AppConfig{}, blocked);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("write " + (blocked / "settings.json").string() + ": "))
      << r.error().display();
  EXPECT_EQ(entries_in(blocked), 1U);
  EXPECT_EQ(read_file(blocked / "settings.json" / "keep"), "x");

  // A per-user folder that cannot be made names the folder.
  write_file(dir.path() / "plain", "not a folder");
  auto made = layering::save_user_overlay(AppConfig{}, dir.path() / "plain" / "quorvel");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "create " + (dir.path() / "plain" / "quorvel").string() + ": Not a directory");
}

TEST(Save, AReadOnlyOverlayKeepsItsBytesAndMode) {
  // A write in place would fail on a file its owner made read-only; the
  // rename of a new file would not notice. Root passes every permission
  // check, so the owner's write bit is what counts here.
  TempDir dir;
  const fs::path app = dir.path() / "quorvel";
  AppConfig c;
  c.ui.theme = "light";
  ASSERT_TRUE(layering::save_user_overlay(c, app));
  const fs::path target = app / "settings.json";
  const std::string before = read_file(target);
  ASSERT_EQ(::chmod(target.c_str(), 0400), 0);

  AppConfig next = c;
  next.ui.theme = "dark";
  next.window.x = 12.0F;
  for (const auto& [name, result] : {std::pair{"whole", layering::save_user_overlay(next, app)},
                                     std::pair{"window", save_window(next, app)}}) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().display(), "write " + target.string() + ": Permission denied") << name;
  }
  EXPECT_EQ(read_file(target), before);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400U);
  EXPECT_EQ(entries_in(app), 1U);
}

TEST(Save, TheWindowSaveKeepsWhatAnotherInstanceSaved) {
  // Two instances share the folder. One saves its settings; the other, whose
  // configuration is older, then stores its window: the first one's settings
  // must stay.
  TempDir dir;
  const fs::path app = dir.path() / "quorvel";
  const fs::path target = app / "settings.json";
  AppConfig first;
  first.ui.show_legend = false;
  first.ui.theme = "light";
  first.sources.tesk.refresh_token = "qvrt_firstinst01";
  first.sources.tesk.refresh_expire_at = 1765500000.5;
  ASSERT_TRUE(layering::save_user_overlay(first, app));

  AppConfig second;
  second.window = {.width = 1600.0F, .height = 900.0F, .x = -8.0F, .y = std::nullopt, .maximized = true};
  auto saved = save_window(second, app);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, target);
  // The file as the first instance wrote it, with the second one's window,
  // in the same layout.
  AppConfig expected = first;
  expected.window = second.window;
  const fs::path other = dir.path() / "expected";
  ASSERT_TRUE(layering::save_user_overlay(expected, other));
  EXPECT_EQ(read_file(target), read_file(other / "settings.json"));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);

  // A file written by hand keeps its own keys, unknown ones included, and
  // gains the window section.
  write_file(target, R"({"zz_note": [1, -2, "三"], "ui": {"theme": "light"}, "window": [800, 600]})");
  ASSERT_TRUE(save_window(second, app));
  const std::string hand_saved = read_file(target);
  EXPECT_EQ(nlohmann::json::parse(hand_saved), nlohmann::json::parse(R"({"zz_note": [1, -2, "三"],
      "ui": {"theme": "light"},
      "window": {"width": 1600.0, "height": 900.0, "x": -8.0, "y": null, "maximized": true}})"));
  EXPECT_TRUE(hand_saved.starts_with("{\n  \"zz_note\": [")) << hand_saved;  // in the file's own order

  // An access token written into the file by hand is dropped, as by every
  // save; a key given twice keeps its first place and its last value, as the
  // loader reads it.
  write_file(target, R"({"b": 1, "sources": {"tesk": {"access_token": "qvat_handwritten", "x": 2}}, "a": 1, "b": 3})");
  ASSERT_TRUE(save_window(second, app));
  const std::string token_saved = read_file(target);
  EXPECT_EQ(token_saved.find("qvat_handwritten"), std::string::npos) << token_saved;
  const auto token_tree = nlohmann::ordered_json::parse(token_saved);
  EXPECT_EQ(token_tree.at("sources"), nlohmann::ordered_json::parse(R"({"tesk": {"access_token": null, "x": 2}})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : token_tree.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "sources", "a", "window"}));
  EXPECT_EQ(token_tree.at("b"), 3);

  // No file: the whole configuration is saved, as any other save would.
  AppConfig migrated = second;
  migrated.filters.migrate_legacy_record_off();
  fs::remove(target);
  ASSERT_TRUE(save_window(second, app));
  EXPECT_EQ(read_file(target), serialize_pretty(migrated));
  EXPECT_EQ(entries_in(app), 1U);
}

// A settings.json being edited by hand while the program runs, saved with a
// slip. The window save, which the user did not ask for, leaves it as it is
// and says why; a save the user asked for replaces it only once its bytes
// are kept, as a refused file's are at start-up. Once the file reads again
// the window save goes ahead.
TEST(Save, AFileThatDoesNotReadAsAnObjectIsLeftAloneOrKeptFirst) {
  const std::string deep(200, '[');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"slip", R"({"ui": {"theme": "light",,}, "sources": {"tesk": {"refresh_token": "qvrt_handedit001"}}})"},
      {"array", "[1, 2]"},
      {"not UTF-8", "{\"ui\": {\"theme\": \"\xff\"}}"},
      {"too deep", deep},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    write_file(h.base(), test::kMinimalBase);
    write_file(h.settings(), R"({"ui": {"theme": "light"}})");
    AppConfig running = h.load();
    ASSERT_EQ(running.ui.theme, "light");
    const fs::path app = h.settings().parent_path();
    fs::path copy = h.settings();
    copy += ".invalid";

    write_file(h.settings(), c.text);
    running.window.x = 40.0F;
    for (int move = 0; move < 2; ++move) {
      const auto left = layering::save_window_section(running, app);
      ASSERT_TRUE(left) << left.error().display();
      ASSERT_TRUE(left->left_alone);
      EXPECT_TRUE(left->left_alone->starts_with(h.settings().string() + ": ")) << *left->left_alone;
      EXPECT_EQ(read_file(h.settings()), c.text);
      EXPECT_EQ(entries_in(app), 1U);  // no copy, no temporary file
    }

    // A whole save keeps the bytes first; owner-only, they may hold a token.
    ASSERT_TRUE(layering::save_user_overlay(running, app));
    EXPECT_EQ(read_file(copy), c.text);
    struct stat st{};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(read_file(h.settings()), text_of(running));

    // Readable again: the window save writes its section.
    write_file(h.settings(), R"({"ui": {"theme": "light"}, "note": 1})");
    running.window.x = 50.0F;
    const auto saved = layering::save_window_section(running, app);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->left_alone);
    const auto tree = nlohmann::json::parse(read_file(h.settings()));
    EXPECT_EQ(tree.at("note"), 1);
    EXPECT_EQ(tree.at("window").at("x"), 50.0);
    EXPECT_EQ(entries_in(app), 2U);
  }

  // No copy can be made (a folder holds its name): the whole save refuses,
  // and the user's text stays.
  Harness h;
  const fs::path app = h.settings().parent_path();
  const std::string slip = R"({"ui": {"theme": "light",,}})";
  write_file(h.settings(), slip);
  fs::path copy = h.settings();
  copy += ".invalid";
  fs::create_directories(copy);
  const auto refused = layering::save_user_overlay(AppConfig{}, app);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("未改写 " + h.settings().string())) << refused.error().display();
  EXPECT_EQ(read_file(h.settings()), slip);
  EXPECT_EQ(entries_in(app), 2U);
}

// A settings.json edited by hand while the program runs that reads as a JSON
// object but holds a section the program cannot take. A move of the window
// changes its window section and nothing else (or, where that section is not
// an object, nothing at all); a whole save replaces it only after keeping its
// bytes, as a start would refuse it and keep them.
TEST(Save, AFileWithASectionTheProgramCannotTakeKeepsAllButItsWindow) {
  const struct {
    const char* what;
    const char* key;
    const char* value;
    bool window_written;
  } cases[] = {
      {"sources null", "sources", "null", true},
      {"sources an empty array", "sources", "[]", true},
      {"sources a string", "sources", R"("wolfx")", true},
      {"sources.tesk null", "sources", R"({"tesk": null, "wolfx": {"enabled": false}})", true},
      {"ui a number", "ui", "7", true},
      {"window a string", "window", R"("big")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    write_file(h.base(), test::kMinimalBase);
    AppConfig running = h.load();
    const fs::path app = h.settings().parent_path();
    fs::path copy = h.settings();
    copy += ".invalid";

    auto hand = nlohmann::ordered_json::parse(
        R"({"ui": {"theme": "light"}, "local": {"latitude": 43.06, "longitude": 141.35}, "note": "札幌"})");
    hand[c.key] = nlohmann::ordered_json::parse(c.value);
    const std::string text = hand.dump(2);
    write_file(h.settings(), text);
    // Not a file the program takes: a start would refuse it.
    AppConfig probe = running;
    ASSERT_FALSE(probe.apply_user_overlay_file(h.settings()));

    running.window = {.width = 1500.0F, .height = 800.0F, .x = 30.0F, .y = 40.0F, .maximized = false};
    const auto saved = layering::save_window_section(running, app);
    ASSERT_TRUE(saved) << saved.error().display();
    if (c.window_written) {
      EXPECT_FALSE(saved->left_alone) << *saved->left_alone;
      auto expected = hand;
      expected["window"] = nlohmann::ordered_json::parse(
          R"({"width": 1500.0, "height": 800.0, "x": 30.0, "y": 40.0, "maximized": false})");
      EXPECT_EQ(nlohmann::ordered_json::parse(read_file(h.settings())), expected);
    } else {
      EXPECT_TRUE(saved->left_alone && saved->left_alone->starts_with(h.settings().string() + ": "))
          << saved->left_alone.value_or("written");
      EXPECT_EQ(read_file(h.settings()), text);
    }
    EXPECT_EQ(entries_in(app), 1U);  // no copy, no temporary file

    // A whole save keeps the file as it is now before replacing it.
    const std::string before_whole = read_file(h.settings());
    const auto whole = layering::save_user_overlay(running, app);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(read_file(copy), before_whole);
    struct stat st{};
    EXPECT_TRUE(::stat(copy.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600U) << "copy kept owner-only";
    EXPECT_EQ(read_file(h.settings()), text_of(running));
    // What it wrote is taken, so the next whole save keeps no other copy.
    ASSERT_TRUE(layering::save_user_overlay(running, app));
    EXPECT_EQ(entries_in(app), 2U);
  }
}

// A start that refuses settings.json for a value keeps a copy and promises
// that the next save replaces the file. The first save of the run, the
// window's included, therefore writes the whole configuration: the next
// start reads it without refusing, and keeps no second copy.
TEST(LoadMerged, TheFirstSaveAfterARefusedStartIsWhole) {
  Harness h;
  write_file(h.base(), test::kMinimalBase);
  const std::string refused = R"({"ui": {"theme": null}, "sources": {"tesk": {"refresh_token": "qvrt_keptcopy001"}}})";
  write_file(h.settings(), refused);
  const fs::path app = h.settings().parent_path();
  fs::path copy = h.settings();
  copy += ".invalid";

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    h.err.str("");
    h.warnings.clear();
    AppConfig running = h.load();
    if (start == 1) {
      EXPECT_EQ(h.warnings.size(), 2U) << h.err.str();
    } else {
      EXPECT_TRUE(h.warnings.empty()) << h.err.str();
      EXPECT_EQ(running.window.x, 10.0F);  // the first run's move
    }
    running.window.x = 10.0F * static_cast<float>(start);
    const auto saved = layering::save_window_section(running, app);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_FALSE(saved->left_alone);
    if (start == 1) {
      EXPECT_EQ(read_file(h.settings()), text_of(running));
    } else {
      const auto on_disk = nlohmann::json::parse(read_file(h.settings()));
      EXPECT_EQ(on_disk.at("zz_other"), 1);  // the window section alone
      EXPECT_EQ(on_disk.at("window").at("x"), 20.0);
    }
    // Only the first: another instance's key in the file stays through the
    // next window save.
    auto tree = nlohmann::ordered_json::parse(read_file(h.settings()));
    tree["zz_other"] = 1;
    write_file(h.settings(), tree.dump(2));
    ASSERT_TRUE(save_window(running, app));
    EXPECT_EQ(nlohmann::json::parse(read_file(h.settings())).at("zz_other"), 1);
  }
  EXPECT_EQ(read_file(copy), refused);
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(entries_in(app), 2U);
}

TEST(Save, TheWindowSaveKeepsManyKeysInTheirOrder) {
  // Many keys in one object, which the window save carries through in their
  // order, through a parse that finds each key by an index (the library's
  // own ordered parse searches the object for each key). How the time grows
  // with the keys is measured in bench/tesk_config_layering.cpp.
  TempDir dir;
  constexpr std::size_t kCount = 3000;
  std::string text = R"({"ui": {"theme": "light"}, "unknown": {)";
  for (std::size_t i = 0; i < 8 * kCount; ++i) {
    text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": " + std::to_string(i);
  }
  text += "}}";
  write_file(dir.path() / "settings.json", text);
  AppConfig c;
  c.window.x = 7.0F;
  auto r = save_window(c, dir.path());
  ASSERT_TRUE(r) << r.error().display();
  // And they are all still there, in their order (read back by the same
  // linear parse: the library's own ordered one would take most of the test).
  const auto saved = codec::parse_ordered_json(read_file(dir.path() / "settings.json"));
  EXPECT_EQ(saved.at("window").at("x"), 7.0);
  const auto& unknown = saved.at("unknown");
  ASSERT_EQ(unknown.size(), 8 * kCount);
  std::size_t i = 0;
  for (const auto& [key, value] : unknown.items()) {
    if (key != "k" + std::to_string(i) || value != i) {
      ADD_FAILURE() << "entry " << i << " is " << key;
      break;
    }
    ++i;
  }
}

// The whole file as one read sees it, through plain system calls so that the
// watch below samples the file as often as it can.
std::string snapshot(const fs::path& p) {
  std::string text;
  const int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return text;
  std::array<char, 1 << 16> buf{};
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

TEST(Save, EveryObservedStateOfTheFileIsComplete) {
  // A writer that truncates and then writes in place leaves a moment in which
  // the file is empty or cut short; a crash there loses the user's settings.
  // Watch the file while another process saves in a loop, then kill that
  // process at a random moment: every state seen, and the state it leaves,
  // must be a whole file.
  TempDir dir;
  const fs::path app = dir.path() / "quorvel";
  const fs::path target = app / "settings.json";
  ASSERT_TRUE(layering::save_user_overlay(AppConfig{}, app));
  std::mt19937 rng(12345);
  std::set<std::string> seen;
  std::size_t reads = 0;
  std::size_t changes = 0;
  std::string last;
  for (int round = 0; round < 10; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AppConfig c;
      for (std::uint32_t i = 1;; ++i) {
        c.performance.target_fps = i;
        c.filters.place_whitelist.assign(i % 4096, 'x');  // vary the size
        (void)layering::save_user_overlay(c, app);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const auto kill_at = start + std::chrono::milliseconds(50 + rng() % 100);
    // Each save syncs to disk, which a loaded machine slows a lot: watch on
    // past the kill moment until the file has changed twice this round. The
    // limit only ends a round whose saver never gets going.
    const auto give_up_at = start + std::chrono::seconds(30);
    const std::size_t changes_before = changes;
    bool whole = true;
    while (whole && (std::chrono::steady_clock::now() < kill_at ||
                     (changes - changes_before < 2 && std::chrono::steady_clock::now() < give_up_at))) {
      const std::string text = snapshot(target);
      ++reads;
      if (text != last) {
        ++changes;
        last = text;
      }
      // A cheap test keeps the sampling dense; a torn file fails it, and a
      // sample of the states is also read in full.
      whole = text.starts_with("{\n  \"ui\": {") && text.ends_with("\n}");
      if (whole && (reads % 64 == 0 || seen.size() < 4) && seen.insert(text).second) {
        whole = deserialize_json<AppConfig>(nlohmann::json::parse(text, nullptr, false)).has_value();
      }
      if (!whole) ADD_FAILURE() << "round " << round << ": a torn file of " << text.size() << " bytes";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!whole) break;
    const auto j = nlohmann::json::parse(snapshot(target), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "round " << round;
    EXPECT_TRUE(deserialize_json<AppConfig>(j)) << "round " << round;
  }
  // The watch saw the file change under it many times. Counted on every read,
  // not on the sampled set, which a loaded machine keeps small.
  EXPECT_GT(changes, 5U) << reads << " reads, " << seen.size() << " states read in full";
}

}  // namespace
}  // namespace tesk_config
