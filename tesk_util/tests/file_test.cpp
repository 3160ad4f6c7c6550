// The no-replace rename: what it moves and what it leaves alone.
#include "tesk_util/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(RenameNoReplace, MovesToAFreeNameAndNeverOverATakenOne) {
  const fs::path dir = fs::temp_directory_path() / ("tesk_rename_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write(dir / "a", "first");
  EXPECT_FALSE(tesk_util::file::rename_no_replace(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read(dir / "b"), "first");

  // A taken name, whether a file, a folder or a link to nowhere: refused, both kept.
  write(dir / "c", "second");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  for (const char* taken : {"b", "folder", "dangling"}) {
    EXPECT_EQ(tesk_util::file::rename_no_replace(dir / "c", dir / taken), std::errc::file_exists) << taken;
    EXPECT_EQ(read(dir / "c"), "second") << taken;
  }
  EXPECT_EQ(read(dir / "b"), "first");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  // Nothing to move: the call's own error.
  EXPECT_EQ(tesk_util::file::rename_no_replace(dir / "missing", dir / "d"), std::errc::no_such_file_or_directory);
  fs::remove_all(dir);
}

}  // namespace
