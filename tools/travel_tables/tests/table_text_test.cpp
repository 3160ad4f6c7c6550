/*
 * Checks how numbers become short decimal text and how a file is replaced as a whole. The file
 * test works in its own temporary folder and counts the entries there after a successful and a
 * failed write, so a leftover temporary file shows up as a wrong count.
 */
#include "table_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace travel_tables {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "travel-tables-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(NumberText, MillisecondsWithoutTrailingZeros) {
  EXPECT_EQ(number_text(0.416), "0.416");
  EXPECT_EQ(number_text(12.5), "12.5");
  EXPECT_EQ(number_text(700), "700");
  // Rounding to three decimals gives negative zero here; the sign must go too.
  EXPECT_EQ(number_text(-0.0001), "0");
  EXPECT_EQ(number_text(1.23456), "1.235");
}

TEST(WriteFileAtomically, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "table.json";
  {
    // The unnamed stream closes at the end of this statement, so the old text is on disk before
    // the replacement.
    std::ofstream(target) << "old contents that are longer than the new ones";
  }
  ASSERT_TRUE(write_file_atomically(target, "{\"new\":1}\n"));
  EXPECT_EQ(read(target), "{\"new\":1}\n");
  EXPECT_EQ(entries(dir.path()), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // a resource, readable by everyone

  // A folder in the target's place: the rename fails, the error names the
  // target and the temporary file is gone.
  const fs::path blocked = dir.path() / "blocked.json";
  fs::create_directory(blocked);
  fs::create_directory(blocked / "inside");
  const auto refused = write_file_atomically(blocked, "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("blocked.json"), std::string::npos);
  // Just table.json and blocked.json count, since the iterator does not descend into folders.
  EXPECT_EQ(entries(dir.path()), 2u);

  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "t.json", "x"));
}

}  // namespace
}  // namespace travel_tables
