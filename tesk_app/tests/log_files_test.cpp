// Where the log file goes, and the upkeep of the folder and the old file.
#include "tesk_app/log_setup.hpp"

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace quorvel::logging;
using quorvel::test::read_file;
using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;
namespace fs = std::filesystem;

TEST(PreferredLogFile, FollowsTheDirSettingWithAndWithoutAPerUserFolder) {
  TempDir t;
  const fs::path root = t.dir("root");
  const fs::path existing = t.dir("abs/app.log");  // a folder despite its name
  const fs::path user = t.path() / "cfg" / "quorvel";
  struct Case {
    std::string dir;
    fs::path with_user;
    fs::path without_user;
  };
  const Case cases[] = {
      {"", user / "log.txt", root / "logs" / "log.txt"},
      {" \t ", user / "log.txt", root / "logs" / "log.txt"},
      {"logs", user / "log.txt", root / "logs" / "log.txt"},
      {"my/logs", user / "log.txt", root / "my/logs" / "log.txt"},
      {(t.path() / "abs/plain").string(), t.path() / "abs/plain/log.txt", t.path() / "abs/plain/log.txt"},
      {(t.path() / "abs/x/app.log").string() + " ", t.path() / "abs/x/app.log", t.path() / "abs/x/app.log"},
      {existing.string(), existing / "log.txt", existing / "log.txt"},
  };
  {
    ScopedEnv home("HOME", t.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", (t.path() / "cfg").c_str());
    for (const auto& c : cases) EXPECT_EQ(preferred_log_file(root, c.dir), c.with_user) << '"' << c.dir << '"';
    tesk_config::LogConfig log;
    log.dir = "";
    EXPECT_EQ(resolve_log_dir(root, log), user);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(preferred_log_file(root, c.dir, std::nullopt), c.without_user) << '"' << c.dir << '"';
  }
  tesk_config::LogConfig log;
  log.dir = (t.path() / "abs/x/app.log").string();
  EXPECT_EQ(resolve_log_dir(root, log), t.path() / "abs/x");
  EXPECT_FALSE(fs::exists(t.path() / "abs/x"));  // no probing
}

TEST(EnsureParentWritable, CreatesTheFolderAndLeavesNoProbe) {
  TempDir t;
  const fs::path file = t.path() / "a" / "b" / "log.txt";
  EXPECT_TRUE(ensure_parent_writable(file));
  EXPECT_TRUE(fs::is_directory(t.path() / "a" / "b"));
  EXPECT_FALSE(fs::exists(t.path() / "a" / "b" / ".quorvel_write_probe"));
  EXPECT_FALSE(fs::exists(file));

  const fs::path blocker = t.file("plain", "x");
  EXPECT_FALSE(ensure_parent_writable(blocker / "sub" / "log.txt"));
  EXPECT_FALSE(ensure_parent_writable("log.txt"));
}

// Seconds and nanoseconds since the epoch for a file's modification time.
void set_mtime(const fs::path& p, std::chrono::nanoseconds at) {
  const auto s = std::chrono::floor<std::chrono::seconds>(at);
  const struct timespec times[2] = {{s.count(), (at - s).count()}, {s.count(), (at - s).count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(RetentionSweep, DeletesOnlyTheProgramsOwnOldLogNames) {
  struct Case {
    const char* name;
    bool swept;
  };
  const Case cases[] = {
      {"quorvel.log", true},     {"quorvel.log.2024-05-01", true}, {"quorvel.log.1", true},
      {"log.txt.1", true},       {"log.txt.12", true},             {"log.2024-05-01", true},
      {"log.2024-05-01.txt", true},
      {"log.txt", false},        {"log.docx", false},              {"log.old", false},
      {"log.1", false},          {"log.txt.bak", false},           {"log.txt.", false},
      {"log.2024-5-1", false},   {"quorvel.logbook", false},       {"mylog.txt.1", false},
      {"log.\xff", false},       {"notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sweepable_log_name(c.name), c.swept) << c.name;

  TempDir t;
  const fs::path dir = t.dir("logs");
  const auto now = std::chrono::nanoseconds(1'800'000'000'000'000'000);
  for (const auto& c : cases) {
    const fs::path p = t.file(fs::path("logs") / c.name, "x");
    set_mtime(p, now - std::chrono::days(30));
  }
  // A folder with a log name stays: only plain files are deleted.
  t.dir("logs/log.2020-01-01");
  set_mtime(dir / "log.2020-01-01", now - std::chrono::days(30));

  sweep_old_logs(dir, 0, now);  // 0 keeps everything
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / c.name)) << c.name;

  sweep_old_logs(dir, 14, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.swept) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / "log.2020-01-01"));
}

TEST(RetentionSweep, AgeMustExceedTheLimitStrictly) {
  TempDir t;
  const fs::path dir = t.dir("logs");
  const auto now = std::chrono::nanoseconds(1'800'000'000'123'456'789);
  const auto day = std::chrono::seconds(86'400);
  struct Case {
    const char* name;
    std::chrono::nanoseconds modified;
    bool kept;
  };
  const Case cases[] = {
      {"log.txt.1", now - day - std::chrono::nanoseconds(1), false},
      {"log.txt.2", now - day, true},
      {"log.txt.3", now + std::chrono::hours(1), true},  // in the future: age 0
      {"log.txt", now - day * 1000, true},
  };
  for (const auto& c : cases) set_mtime(t.file(fs::path("logs") / c.name, "x"), c.modified);
  sweep_old_logs(dir, 1, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;

  // A huge keep_days saturates instead of wrapping round to a small limit.
  set_mtime(t.file("logs/log.txt.4", "x"), now - day * 100'000);
  sweep_old_logs(dir, std::numeric_limits<std::uint64_t>::max() / 1000, now);
  EXPECT_TRUE(fs::exists(dir / "log.txt.4"));
  sweep_old_logs(t.path() / "missing", 1, now);  // an unlistable folder is no error
}

TEST(RedactExistingLog, MasksThroughATemporaryFileAndAddsTheMark) {
  TempDir t;
  const fs::path file = t.file("log.txt", "2025-01-01 00:00:00.000  INFO x: url ?token=abc&y=1\n");
  ::chmod(file.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  redact_existing_log(file);
  EXPECT_EQ(read_file(file), "\xEF\xBB\xBF" "2025-01-01 00:00:00.000  INFO x: url ?token=***&y=1\n");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, never truncated in place
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  // Nothing left behind beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(RedactExistingLog, LeavesCleanMarkedInvalidAndEmptyFilesAlone) {
  TempDir t;
  struct Case {
    const char* name;
    std::string content;
    std::string after;
  };
  const Case cases[] = {
      {"clean_marked", "\xEF\xBB\xBFno secret\n", "\xEF\xBB\xBFno secret\n"},
      {"invalid", "token=abc \xff\xfe\n", "token=abc \xff\xfe\n"},
      {"empty", "", ""},
      {"clean_unmarked", "no secret\n", "\xEF\xBB\xBFno secret\n"},  // gains the mark
  };
  for (const auto& c : cases) {
    const fs::path file = t.file(c.name, c.content);
    struct stat before {};
    ::stat(file.c_str(), &before);
    redact_existing_log(file);
    EXPECT_EQ(read_file(file), c.after) << c.name;
    struct stat after {};
    ::stat(file.c_str(), &after);
    if (c.content == c.after) {
      EXPECT_EQ(before.st_ino, after.st_ino) << c.name;
    }
  }
  redact_existing_log(t.path() / "missing");
  EXPECT_FALSE(fs::exists(t.path() / "missing"));
}

// Every file in `dir` by name, with its content.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// A file that fills up is renamed aside between two lines and a new one is
// begun, also for a log file named by the settings; the names it gets are
// ones the retention sweep removes once they are old.
TEST(LogRotation, FullFileIsRenamedAsideBetweenLinesAndNothingIsLost) {
  for (const std::string name : {"log.txt", "app.log"}) {
    SCOPED_TRACE(name);
    TempDir t;
    const fs::path file = t.path() / name;
    auto fd = open_log_for_append(file);
    ASSERT_TRUE(fd);
    constexpr std::uint64_t kCap = 100;
    {
      SafeFileWriter writer(std::make_unique<FdLogFile>(*fd, file, kCap));
      // 30 bytes each: the mark and four lines pass the cap.
      for (int i = 0; i < 20; ++i) EXPECT_FALSE(writer.write(fmt::format("line {:02} {:>21}\n", i, "x")));
      // A piece longer than the writer's buffer is written without its line
      // end; the end follows and belongs in the same file.
      EXPECT_FALSE(writer.write("line 20 " + std::string(kLineBufferLimit, 'p')));
      EXPECT_FALSE(writer.write(" end\n"));
      EXPECT_FALSE(writer.write("line 21 last\n"));
    }
    const auto files = files_in(t.path());
    // Five full files of four lines, one with the long line, and the new one:
    // six renames in the same second or two, none replacing another.
    EXPECT_EQ(files.size(), 7u);
    std::multiset<std::string> numbers;
    for (const auto& [n, content] : files) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(content.starts_with(kMark));
      EXPECT_EQ(content.find(kMark, 1), std::string::npos);
      EXPECT_TRUE(content.ends_with('\n'));
      if (n != name) {
        EXPECT_TRUE(is_sweepable_log_name(n));
        EXPECT_TRUE(n.ends_with(name == "log.txt" ? ".txt" : ".app.log"));
        EXPECT_FALSE(n.ends_with(".log.txt"));
      }
      std::istringstream lines(content.substr(kMark.size()));
      std::uint64_t before_last = kMark.size();
      std::string line;
      while (std::getline(lines, line)) {
        ASSERT_TRUE(line.starts_with("line ")) << line.substr(0, 40);
        numbers.insert(line.substr(5, 2));
        if (line.starts_with("line 20 ")) {
          EXPECT_EQ(line, "line 20 " + std::string(kLineBufferLimit, 'p') + " end");
        }
        if (lines.peek() != EOF) before_last += line.size() + 1;
      }
      // Renamed at the first line after the cap was passed.
      if (n != name) {
        EXPECT_LE(before_last, kCap);
      }
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < 22; ++i) expected.insert(fmt::format("{:02}", i));
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(files.at(name), std::string(kMark) + "line 21 last\n");

    // keep_days 0 keeps them all; otherwise they go once old, the log file
    // itself stays.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    for (const auto& [n, content] : files) set_mtime(t.path() / n, now - std::chrono::days(30));
    sweep_old_logs(t.path(), 0, now);
    EXPECT_EQ(files_in(t.path()).size(), 7u);
    sweep_old_logs(t.path(), 14, now);
    EXPECT_EQ(files_in(t.path()).size(), 1u);
    EXPECT_TRUE(fs::exists(file));
  }
}

// A program left running for weeks rotates while it runs: each rotation
// sweeps the folder by the start-up's rules, so files past keep_days go then
// too, and keep_days 0 keeps them all.
TEST(LogRotation, EachRotationSweepsTheFolderLikeStartUp) {
  for (const std::uint64_t keep_days : {std::uint64_t{14}, std::uint64_t{0}}) {
    SCOPED_TRACE(keep_days);
    TempDir t;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    struct Case {
      const char* name;
      std::chrono::nanoseconds age;
      bool kept;
    };
    const Case cases[] = {
        {"log.2020-01-01-000000.txt", std::chrono::days(30), keep_days == 0},
        {"log.txt.3", std::chrono::days(15), keep_days == 0},
        {"log.2020-01-02-000000.txt", std::chrono::days(13), true},
        {"notes.txt", std::chrono::days(30), true},  // not the program's
    };
    for (const auto& c : cases) set_mtime(t.file(c.name, "old\n"), now - c.age);

    const fs::path file = t.path() / "log.txt";
    auto fd = open_log_for_append(file);
    ASSERT_TRUE(fd);
    SafeFileWriter writer(std::make_unique<FdLogFile>(*fd, file, 50, keep_days));
    EXPECT_FALSE(writer.write("first line, long enough to pass the cap of 50 bytes\n"));
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(t.path() / c.name)) << c.name;  // no rotation yet
    EXPECT_FALSE(writer.write("second line\n"));

    for (const auto& c : cases) EXPECT_EQ(fs::exists(t.path() / c.name), c.kept) << c.name;
    // The file just renamed aside is new, and stays.
    std::size_t fresh = 0;
    for (const auto& [n, content] : files_in(t.path())) {
      if (content == std::string(kMark) + "first line, long enough to pass the cap of 50 bytes\n") ++fresh;
    }
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(read_file(file), std::string(kMark) + "second line\n");
  }
}

// Another program writing the same log may already have renamed it aside;
// the file now at the path is not ours to rename: the lines go on in it.
TEST(LogRotation, NewFileAtThePathIsJoinedNotRenamed) {
  TempDir t;
  const fs::path file = t.path() / "log.txt";
  auto fd = open_log_for_append(file);
  ASSERT_TRUE(fd);
  SafeFileWriter writer(std::make_unique<FdLogFile>(*fd, file, 50));
  EXPECT_FALSE(writer.write("first line, long enough to pass the cap of 50 bytes\n"));
  fs::rename(file, t.path() / "log.2020-01-01-000000.txt");
  t.file("log.txt", std::string(kMark) + "other program\n");
  EXPECT_FALSE(writer.write("second line\n"));
  EXPECT_FALSE(writer.write("third line\n"));
  EXPECT_EQ(read_file(file), std::string(kMark) + "other program\nsecond line\nthird line\n");
  EXPECT_EQ(read_file(t.path() / "log.2020-01-01-000000.txt"),
            std::string(kMark) + "first line, long enough to pass the cap of 50 bytes\n");
  EXPECT_EQ(files_in(t.path()).size(), 2u);
}

}  // namespace
