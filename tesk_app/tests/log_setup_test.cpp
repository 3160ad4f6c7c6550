// The whole set-up: file choice, mark, redaction, filter, both outputs and
// the guard's teardown.
#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_ui/native_window.hpp"

#include "support/capture_stderr.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using namespace quorvel::logging;
using quorvel::test::CaptureStderr;
using quorvel::test::read_file;
using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;
namespace fs = std::filesystem;

// The UTF-8 byte order mark. Tests look for it at the start and then search again from offset 1,
// which together prove that the file holds exactly one.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A home, a per-user folder and a resource root of its own for each test.
struct LogSetup : ::testing::Test {
  // Declared first because later members build their paths from it. Members are destroyed in
  // reverse order, so the environment guards go before the folder does.
  TempDir t;
  fs::path root = t.dir("root");
  ScopedEnv home{"HOME", t.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (t.path() / "cfg").c_str()};
  ScopedEnv filter{kLogFilterVariable, nullptr};
  // Three hours behind UTC, so a stamp written in UTC would show a different hour from the
  // expected one.
  ScopedEnv tz{"TZ", "America/Sao_Paulo"};
  // With the default setting "logs" the file lands directly in the per-user folder, not in a logs
  // folder below it or below the root.
  fs::path user_log = t.path() / "cfg" / "quorvel" / "log.txt";

  // The other settings keep their defaults, which the expected ready lines spell out: level info,
  // enabled, no console, 14 days kept.
  tesk_config::LogConfig config(std::string dir = "logs") {
    tesk_config::LogConfig log;
    log.dir = std::move(dir);
    return log;
  }
  // Bytes this process has read through the system so far.
  static std::uint64_t bytes_read() {
    // Linux counts under rchar the bytes returned by read calls, even when they come from the page
    // cache, so reading a cached file still shows up. The file is a list of name and number pairs.
    std::istringstream io(read_file("/proc/self/io"));
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    // This records a failure without leaving the function, so a value still has to be returned.
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
  }
  std::string stamp_now() {
    std::string s = LocalTimer::now();
    // Thirteen characters cover text such as "2025-03-01 08"; minutes and seconds could change
    // between two calls.
    return s.substr(0, 13);  // date and hour
  }
};

TEST_F(LogSetup, FileGetsMarkRedactedOldLinesAndFormattedNewOnes) {
  // An output stream does not create missing folders, so the folder has to exist before the old
  // file is written.
  fs::create_directories(user_log.parent_path());
  { std::ofstream(user_log) << "old line Bearer abc.def\n"; }
  auto log = config();
  // Blanks and capitals are accepted: the ready line reports this as level=debug.
  log.level = " DEBUG ";
  std::string hour;
  {
    // The inner scope ends the guard before the file is read. Lines wait in a queue, and the
    // guard's end is what gets them to disk.
    LogGuard guard = init_logging(root, log);
    EXPECT_TRUE(guard.writes_file());
    hour = stamp_now();
    // Masking stops at the blank after the token, so status=1 survives.
    target("tesk_net::sources::ws")->debug("connect wss://x/all?token=abc status=1");
    target("tesk_net::sources::ws")->trace("not at debug");
    spdlog::info("from the default logger");
  }
  const std::string text = read_file(user_log);
  ASSERT_TRUE(text.starts_with(kBom)) << text;
  EXPECT_EQ(text.find(kBom, 1), std::string::npos);
  // The leading line break demands that the stamp begins a line. The hour is known, while minutes,
  // seconds and milliseconds are matched by shape.
  const std::regex ready("\n" + hour + ":[0-9]{2}:[0-9]{2}\\.[0-9]{3}  INFO quorvel::logging: logging ready file=" +
                         user_log.string() + " level=debug enabled=true console=false keep_days=14\n");
  EXPECT_TRUE(std::regex_search(text, ready)) << text;
  // The old file had no mark, so set-up has to put one in front and mask the old text too, keeping
  // its first line in place.
  EXPECT_TRUE(text.starts_with(std::string(kBom) + "old line Bearer ***\n")) << text;
  EXPECT_NE(text.find(" DEBUG tesk_net::sources::ws: connect wss://x/all?token=*** status=1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  INFO quorvel: from the default logger\n"), std::string::npos);
  EXPECT_EQ(text.find("not at debug"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// The per-user folder holds the refresh token: whoever creates it first, the
// log set-up included, makes it owner-only. One the user made keeps its mode.
TEST_F(LogSetup, PerUserFolderIsCreatedOwnerOnly) {
  const fs::path user_dir = user_log.parent_path();
  // A mask of 022 would leave an ordinary new folder at 0755, so an owner-only result must come
  // from the set-up code and not from the environment. The old mask is put back after the loop
  // because it belongs to the whole process.
  const mode_t old_mask = ::umask(022);
  struct Case {
    const char* name;
    std::string dir;  // the `log.dir` setting
    std::optional<fs::perms> existing;
    fs::perms expected;
  };
  // The second case names a folder one level deeper, so the per-user folder is created merely as
  // its parent and must still be owner-only. The third sets 0750 beforehand, which would show any
  // tightening to 0700.
  const Case cases[] = {
      {"default folder", "logs", std::nullopt, fs::perms::owner_all},
      {"absolute folder inside it", (user_dir / "logs").string(), std::nullopt, fs::perms::owner_all},
      {"made by the user", "logs", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
  };
  for (const auto& c : cases) {
    // Without this a folder left by the case before would count as one that already exists.
    fs::remove_all(t.path() / "cfg");
    if (c.existing) {
      fs::create_directories(user_dir);
      fs::permissions(user_dir, *c.existing);
    }
    { LogGuard guard = init_logging(root, config(c.dir)); }
    EXPECT_EQ(fs::status(user_dir).permissions(), c.expected) << c.name;
  }
  ::umask(old_mask);
}

TEST_F(LogSetup, ReopeningANonEmptyFileAddsNoSecondMarkAndLateLinesAreSafe) {
  // The first pass creates the file and the second finds it filled. The guard dies at the end of
  // each pass, so the two set-ups do not overlap.
  for (int run = 0; run < 2; ++run) {
    LogGuard guard = init_logging(root, config());
    spdlog::info("run {}", run);
  }
  spdlog::info("after the guard is gone");  // dropped from the file, no crash
  const std::string text = read_file(user_log);
  EXPECT_TRUE(text.starts_with(kBom));
  EXPECT_EQ(text.find(kBom, 1), std::string::npos);
  EXPECT_NE(text.find("run 0\n"), std::string::npos);
  EXPECT_NE(text.find("run 1\n"), std::string::npos);
  EXPECT_EQ(text.find("after the guard"), std::string::npos);
}

TEST_F(LogSetup, ConsoleLinesAreColouredMaskedAndFollowTheSwitch) {
  // Capture has to begin before set-up, which already prints the ready line to the console.
  CaptureStderr err(t.path() / "stderr");
  auto log = config();
  log.enabled = false;
  log.console = true;
  {
    LogGuard guard = init_logging(root, log);
    EXPECT_FALSE(guard.writes_file());
    spdlog::warn("shown password=hunter2");
    // The switch takes effect at once on a running logger: the next warning is missing from the
    // output, and the one after switching back appears.
    CONSOLE_ENABLED.exchange(false);
    spdlog::warn("hidden");
    CONSOLE_ENABLED.exchange(true);
    spdlog::warn("shown again");
  }
  const std::string text = err.text();
  // Green is used for INFO and yellow for WARN. With the file disabled, the ready line says
  // (disabled) where the path would be.
  EXPECT_NE(text.find("\x1b[32m INFO\x1b[0m \x1b[2mquorvel::logging:\x1b[0m logging ready file=(disabled) "
                      "level=info enabled=false console=true keep_days=14\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\x1b[33m WARN\x1b[0m \x1b[2mquorvel:\x1b[0m shown password=***\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("shown again"), std::string::npos);
  // Disabled: no folder, no probe, no file anywhere.
  EXPECT_FALSE(fs::exists(user_log.parent_path()));
  // The fallback place under the root must stay untouched as well.
  EXPECT_FALSE(fs::exists(root / "logs"));
  // The switch is global and outlives this test, so it is turned off for those that follow.
  CONSOLE_ENABLED.exchange(false);
}

TEST_F(LogSetup, UnwritablePreferredFolderFallsBackUnderTheRoot) {
  CaptureStderr err(t.path() / "stderr");
  // A plain file in the middle of a path makes creating the folder fail for every user, whereas
  // permission bits would not stop root.
  const fs::path blocker = t.file("blocker", "a file, not a folder");
  const fs::path preferred = blocker / "logs" / "log.txt";
  {
    LogGuard guard = init_logging(root, config(preferred.string()));
    EXPECT_TRUE(guard.writes_file());
  }
  const fs::path fallback = root / "logs" / "log.txt";
  // The console is off, so the two notices are the whole of stderr and can be compared exactly.
  EXPECT_EQ(err.text(), "无法写入日志 " + preferred.string() + "，尝试备用路径…\n日志改写到 " + fallback.string() + "\n");
  // The ready line names the place in use, not the configured one.
  EXPECT_NE(read_file(fallback).find("logging ready file=" + fallback.string()), std::string::npos);
}

TEST_F(LogSetup, NoWritablePlaceLeavesTheFileOutOut) {
  CaptureStderr err(t.path() / "stderr");
  // The root itself is a file: neither place can be created.
  const fs::path bad_root = t.file("rootfile", "x");
  const fs::path preferred = bad_root / "x" / "log.txt";
  auto log = config(preferred.string());
  // With no file to read, the console is the one output where the ready line can be checked.
  log.console = true;
  {
    LogGuard guard = init_logging(bad_root, log);
    EXPECT_FALSE(guard.writes_file());
  }
  const std::string text = err.text();
  EXPECT_TRUE(text.starts_with("无法写入日志 " + preferred.string() + "，尝试备用路径…\n")) << text;
  // The second notice announces a successful move to the fallback, so it must be missing when that
  // fails too.
  EXPECT_EQ(text.find("日志改写到"), std::string::npos);
  // The configuration left the file enabled; enabled=false reports what set-up ended with.
  EXPECT_NE(text.find("logging ready file=(disabled) level=info enabled=false"), std::string::npos) << text;
  CONSOLE_ENABLED.exchange(false);
}

TEST_F(LogSetup, FileThatCannotBeOpenedIsReportedAndStillNamed) {
  CaptureStderr err(t.path() / "stderr");
  const fs::path dir = t.dir("logs");
  // The parent folder is usable, so the check of the place succeeds and the failure comes later,
  // when the file itself is opened.
  fs::create_directories(dir / "log.txt");  // a folder where the file should be
  // A setting that names a folder gets log.txt added, while a path that already ends in a file
  // name is used as it stands, as in the fallback test.
  auto log = config(dir.string());
  log.console = true;
  {
    LogGuard guard = init_logging(root, log);
    EXPECT_FALSE(guard.writes_file());
  }
  const std::string text = err.text();
  EXPECT_TRUE(text.starts_with("打开日志文件失败 " + (dir / "log.txt").string() + ": Is a directory\n")) << text;
  // Unlike the case with no writable place, the line keeps the path and enabled=true although
  // nothing is written there.
  EXPECT_NE(text.find("logging ready file=" + (dir / "log.txt").string() + " level=info enabled=true"),
            std::string::npos)
      << text;
  CONSOLE_ENABLED.exchange(false);
}

TEST_F(LogSetup, FilterVariableDecidesPerModuleWhenItParses) {
  {
    // The variable has to be set before init_logging runs. Its default of warn replaces the
    // configured info, and the directive for quorvel::test also covers its submodule deep.
    ScopedEnv env(kLogFilterVariable, "warn,quorvel::test=debug");
    LogGuard guard = init_logging(root, config());
    target("quorvel::test::deep")->debug("deep debug");
    target("quorvel::other")->info("other info");
    target("quorvel::other")->warn("other warn");
  }
  std::string text = read_file(user_log);
  EXPECT_NE(text.find("DEBUG quorvel::test::deep: deep debug"), std::string::npos) << text;
  EXPECT_EQ(text.find("other info"), std::string::npos);
  EXPECT_NE(text.find(" WARN quorvel::other: other warn"), std::string::npos);
  EXPECT_EQ(text.find("logging ready"), std::string::npos);  // info is below warn

  // Removed so that the second half reads its own lines and not those of the first.
  fs::remove(user_log);
  {
    ScopedEnv env(kLogFilterVariable, "loud");  // not directives: the configured level decides
    auto log = config();
    log.level = "warn";
    LogGuard guard = init_logging(root, log);
    spdlog::info("info line");
    spdlog::error("error line");
  }
  text = read_file(user_log);
  EXPECT_EQ(text.find("info line"), std::string::npos);
  EXPECT_NE(text.find("error line"), std::string::npos);
}

// The map's lines carry their layer's module path, so a directive naming the
// map reaches them like any other component's.
TEST_F(LogSetup, MapLinesCarryTheirModuleAndObeyItsDirective) {
  // The smallest useful map file: one named line with two points. Loading takes the folder, hence
  // parent_path on the file just made.
  const fs::path with_coast = t.file("geo/japan_tsunami_coast.geojson",
                                     R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                                     R"("properties":{"name":"A"},"geometry":{"type":"LineString",)"
                                     R"("coordinates":[[140,35],[141,36]]}}]})")
                                  .parent_path();
  const fs::path without_coast = t.dir("empty");
  {
    // Success is logged at info and a missing file at warn, so tesk_map=warn separates the two.
    // The default stays info, which keeps the ready line and proves that the file output works.
    ScopedEnv env(kLogFilterVariable, "info,tesk_map=warn");
    LogGuard guard = init_logging(root, config());
    tesk_map::tsunami_coast::TsunamiCoast loaded;
    loaded.load_dir(with_coast);
    tesk_map::tsunami_coast::TsunamiCoast missing;
    missing.load_dir(without_coast);
  }
  const std::string text = read_file(user_log);
  EXPECT_NE(text.find("logging ready"), std::string::npos) << text;
  EXPECT_EQ(text.find("loaded japan tsunami coast"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN tesk_map::tsunami_coast: 缺少海啸沿岸 GeoJSON path="), std::string::npos) << text;
}

// The window's lines carry the window's module path, so a directive naming
// the user interface reaches them.
TEST_F(LogSetup, WindowLinesCarryTheirModuleAndObeyItsDirective) {
  // A driver asked for by name is taken; this one makes no OpenGL window.
  ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
  {
    ScopedEnv env(kLogFilterVariable, "info,tesk_ui=warn");
    LogGuard guard = init_logging(root, config());
    bool created = false;
    const tesk_ui::NativeOptions options;
    // The dummy driver makes run_native fail before it calls the factory, so created stays false
    // and the error inside is not reached.
    const auto ran = tesk_ui::run_native("Quorvel", options,
                                         [&](tesk_ui::Context&) -> tesk_util::Result<std::unique_ptr<tesk_ui::App>> {
                                           created = true;
                                           return tesk_util::fail("not reached");
                                         });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(created);
  }
  const std::string text = read_file(user_log);
  EXPECT_NE(text.find("logging ready"), std::string::npos) << text;
  // The line break matters: the warning below starts with the same words, and without it the
  // search would find that line instead of the info one.
  EXPECT_EQ(text.find("video driver dummy\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN tesk_ui::native_window: video driver dummy shows no window on screen\n"),
            std::string::npos)
      << text;
}

// The log file deleted while the program runs (the way to make room) comes
// back with its mark at the next line, rather than taking the rest of the
// run with it.
TEST_F(LogSetup, DeletedLogFileIsCreatedAnewAtTheNextLine) {
  {
    LogGuard guard = init_logging(root, config());
    spdlog::info("before the deletion");
    // The queue must be empty before the file is removed, or the first line could be written after
    // the deletion and land in the new file.
    ASSERT_TRUE(flush_file_output(std::chrono::seconds(5)));
    ASSERT_TRUE(fs::remove(user_log));
    spdlog::info("after the deletion");
    ASSERT_TRUE(flush_file_output(std::chrono::seconds(5)));
    // Read while the guard is alive, which shows that the file came back during the run and not at
    // teardown.
    EXPECT_NE(read_file(user_log).find("after the deletion\n"), std::string::npos);
    ASSERT_TRUE(fs::remove(user_log));
    // No flush follows, so creating the file again is left to the worker or to the guard's
    // teardown.
    spdlog::info("after the second deletion");
  }
  const std::string text = read_file(user_log);
  EXPECT_TRUE(text.starts_with(kBom)) << text;
  EXPECT_EQ(text.find(kBom, 1), std::string::npos) << text;
  // Only what came after the last deletion.
  EXPECT_EQ(text.find("before the deletion"), std::string::npos) << text;
  // The last message says "second deletion", so this search does not match it by accident.
  EXPECT_EQ(text.find("after the deletion"), std::string::npos) << text;
  EXPECT_NE(text.find("  INFO quorvel: after the second deletion\n"), std::string::npos) << text;
  // The file created anew must stay writable for its owner, or a later run could not append to it.
  EXPECT_EQ(fs::status(user_log).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST_F(LogSetup, LibraryLogLinesJoinTheLogFilteredAndMasked) {
  {
    LogGuard guard = init_logging(root, config());
    // SDL fills in %s before the line arrives, so masking sees key=abc and not the bare pattern.
    SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "no display key=%s", "abc");
    SDL_LogDebug(SDL_LOG_CATEGORY_VIDEO, "below info");
  }
  {
    // SDL's categories share the one module name sdl: the directive lets an audio line through
    // just as the video line above came out under it.
    ScopedEnv env(kLogFilterVariable, "info,sdl=debug");
    LogGuard guard = init_logging(root, config());
    SDL_LogDebug(SDL_LOG_CATEGORY_AUDIO, "debug now shown");
  }
  const std::string text = read_file(user_log);
  EXPECT_NE(text.find(" WARN sdl: no display key=***\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("below info"), std::string::npos);
  EXPECT_NE(text.find("DEBUG sdl: debug now shown\n"), std::string::npos);
}

TEST_F(LogSetup, SweepRunsInTheLogFolderAndSparesTheUsersFiles) {
  const fs::path dir = t.dir("mine");
  // Both names begin with "log." and both files are equally old, so the name alone decides which
  // one goes.
  const fs::path old_rotated = t.file("mine/log.txt.3", "x");
  const fs::path users_doc = t.file("mine/log.docx", "x");
  // Thirty days is well past the 14 that the default configuration keeps.
  const auto month_ago = fs::file_time_type::clock::now() - std::chrono::days(30);
  fs::last_write_time(old_rotated, month_ago);
  fs::last_write_time(users_doc, month_ago);
  { LogGuard guard = init_logging(root, config(dir.string())); }
  EXPECT_FALSE(fs::exists(old_rotated));
  EXPECT_TRUE(fs::exists(users_doc));
  EXPECT_TRUE(fs::exists(dir / "log.txt"));

  // A configured file whose own name is one the sweep takes goes when it is
  // old, and is created anew with its mark.
  const fs::path own = t.file("mine/quorvel.log", "\xEF\xBB\xBF" "ancient line\n");
  fs::last_write_time(own, month_ago);
  { LogGuard guard = init_logging(root, config(own.string())); }
  const std::string text = read_file(own);
  // The 2 is the first digit of the year, so the new file goes straight from its mark to a stamped
  // line.
  EXPECT_TRUE(text.starts_with(std::string(kBom) + "2")) << text;
  EXPECT_EQ(text.find("ancient"), std::string::npos);
}

// Dropping the guard writes out every line still queued (masked) before it
// returns; how long that takes is measured in bench/tesk_app_logging.cpp.
TEST_F(LogSetup, GuardWritesOutABurst) {
  constexpr int kLines = 20'000;
  {
    LogGuard guard = init_logging(root, config());
    for (int i = 0; i < kLines; ++i) spdlog::info("burst {} token=abc", i);
    // Assigning an empty guard tears down the held one at once, without waiting for the end of the
    // scope.
    guard = LogGuard();
  }
  const std::string text = read_file(user_log);
  std::size_t lines = 0;
  // The text between blanks occurs once in each burst line, so the count equals the lines written.
  // A full 20,000 also shows that the queue dropped none.
  for (auto at = text.find(" burst "); at != std::string::npos; at = text.find(" burst ", at + 1)) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kLines));
  EXPECT_NE(text.find("burst 19999 token=***\n"), std::string::npos);
  EXPECT_EQ(text.find("token=abc"), std::string::npos);
}

// Left to grow for weeks before, the file is far past the cap: start-up
// renames it aside without reading it and begins a new one, so it starts as
// fast as with a fresh file.
TEST_F(LogSetup, OversizedFileIsRenamedAsideUnreadAndANewOneBegun) {
  fs::create_directories(user_log.parent_path());
  // 200 shifted left by 20 is 209,715,200 bytes, or 200 MiB; starting from off_t fixes the type of
  // the result.
  constexpr off_t kSize = off_t{200} << 20;
  {
    const int fd = ::open(user_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = std::string(kBom) + "2020-01-01 00:00:00.000  INFO quorvel: old line\n";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Growing the file this way leaves a hole after the short head. st_size reports the full 200
    // MiB although hardly any blocks are stored.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);  // sparse: quick to make
    ::close(fd);
  }
  struct stat before {};
  ASSERT_EQ(::stat(user_log.c_str(), &before), 0);
  std::string hour;
  const std::uint64_t read_before = bytes_read();
  {
    LogGuard guard = init_logging(root, config());
    // The margin of 1 MiB above the cap leaves room for the other reads of start-up and of the
    // counter itself, while reading the whole old file would go past it.
    EXPECT_LT(bytes_read() - read_before, kLogFileCap + (1u << 20));
    hour = stamp_now();
  }
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(user_log.parent_path())) {
    if (e.path() != user_log) aside.push_back(e.path());
  }
  // Besides the new log there must be exactly one file: the old one under its new name, with no
  // temporary file left behind.
  ASSERT_EQ(aside.size(), 1u);
  struct stat kept {};
  ASSERT_EQ(::stat(aside[0].c_str(), &kept), 0);
  // A rename keeps the inode and a copy would get a new one, so equal numbers prove that the data
  // was not copied.
  EXPECT_EQ(kept.st_ino, before.st_ino);
  EXPECT_EQ(kept.st_size, kSize);
  // The new name has to be one the sweep recognises, or files set aside would pile up for good.
  EXPECT_TRUE(is_sweepable_log_name(aside[0].filename().string())) << aside[0];
  const std::string text = read_file(user_log);
  // The mark is followed directly by a stamp of this hour, so nothing from the old file was
  // carried over.
  EXPECT_TRUE(text.starts_with(std::string(kBom) + hour)) << text.substr(0, 80);
  EXPECT_NE(text.find("  INFO quorvel::logging: logging ready file="), std::string::npos);
  EXPECT_EQ(text.find("old line"), std::string::npos);
}

}  // namespace
