#include "tesk_app/resource_root.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvel::find_resource_root;
using quorvel::qualifies_as_resource_root;
using quorvel::ResourceRootSearch;
using quorvel::test::TempDir;

namespace {

// Makes `rel` a root by the given sub-folders.
void make_root(const TempDir& t, const fs::path& rel, const std::vector<std::string>& subdirs) {
  for (const auto& s : subdirs) t.dir(rel / s);
}

// An executable at depth "a/b/c/d/e/f/g/bin" so roots can sit at any level.
const fs::path kExeRel = "a/b/c/d/e/f/g/bin/quorvel";

}  // namespace

TEST(ResourceRoot, QualifyingFolders) {
  struct Case {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {{"media", "icon", "geodata"}, {}, true},
      {{"media", "icon", "config"}, {}, true},
      {{"media", "icon", "geodata", "config"}, {}, true},
      {{"media", "icon"}, {}, false},
      {{"media", "geodata", "config"}, {}, false},
      {{"icon", "geodata", "config"}, {}, false},
      // Files with the right names are not folders.
      {{"icon", "geodata"}, {"media"}, false},
      {{"media", "icon"}, {"config", "geodata"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TempDir t;
    make_root(t, "", cases[i].dirs);
    for (const auto& f : cases[i].files) t.file(f);
    EXPECT_EQ(qualifies_as_resource_root(t.path()), cases[i].qualifies) << "case " << i;
  }
}

TEST(ResourceRoot, EnvironmentWinsOnlyWhenItNamesAFolder) {
  TempDir t;
  const fs::path exe = t.file(kExeRel);
  make_root(t, "a/b/c/d/e/f/g/bin", {"media", "icon", "config"});
  const fs::path env_dir = t.dir("elsewhere");
  const fs::path regular = t.file("regular.txt", "x");
  const fs::path from_exe = exe.parent_path();

  struct Case {
    std::optional<std::string> env;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {env_dir.string(), env_dir},                  // any folder, qualifying or not
      {regular.string(), from_exe},                 // a regular file is ignored
      {(t.path() / "missing").string(), from_exe},  // so is a missing folder
      {std::string(""), from_exe},                  // and an empty value
      {std::string("\xff\xfe"), from_exe},          // and text that is not UTF-8
      {std::nullopt, from_exe},
  };
  for (const auto& c : cases) {
    ResourceRootSearch s{c.env, exe, t.path() / "build-root"};
    EXPECT_EQ(find_resource_root(s), c.expected) << (c.env ? *c.env : "(unset)");
  }
}

TEST(ResourceRoot, NotUtf8FolderNameIsIgnoredEvenWhenItExists) {
  TempDir t;
  const std::string bad = (t.path() / "\xff").string();
  fs::create_directories(bad);
  const fs::path build = t.path() / "build-root";
  EXPECT_EQ(find_resource_root({bad, std::nullopt, build}), build);
}

TEST(ResourceRoot, SearchesTheExecutableFolderAndFiveAbove) {
  // Levels above the executable's folder "a/b/c/d/e/f/g/bin".
  const std::vector<fs::path> levels = {"a/b/c/d/e/f/g/bin", "a/b/c/d/e/f/g", "a/b/c/d/e/f",
                                        "a/b/c/d/e",         "a/b/c/d",       "a/b/c",
                                        "a/b"};
  for (std::size_t up = 0; up < levels.size(); ++up) {
    TempDir t;
    const fs::path exe = t.file(kExeRel);
    make_root(t, levels[up], {"media", "icon", "geodata"});
    const fs::path build = t.path() / "build-root";
    const fs::path expected = up <= 5 ? t.path() / levels[up] : build;
    EXPECT_EQ(find_resource_root({std::nullopt, exe, build}), expected) << up << " levels up";
  }
}

TEST(ResourceRoot, NearestQualifyingFolderWinsAndIncompleteOnesAreSkipped) {
  TempDir t;
  const fs::path exe = t.file(kExeRel);
  // The executable's folder lacks geodata and config; its parent and the one
  // above qualify: the parent is nearer.
  make_root(t, "a/b/c/d/e/f/g/bin", {"media", "icon"});
  make_root(t, "a/b/c/d/e/f/g", {"media", "icon", "config"});
  make_root(t, "a/b/c/d/e/f", {"media", "icon", "geodata"});
  EXPECT_EQ(find_resource_root({std::nullopt, exe, t.path() / "build-root"}),
            t.path() / "a/b/c/d/e/f/g");
}

TEST(ResourceRoot, BuildRootWhenNothingElseQualifies) {
  TempDir t;
  const fs::path build = t.path() / "never-created";
  // No executable known: the build root, although it does not exist.
  EXPECT_EQ(find_resource_root({std::nullopt, std::nullopt, build}), build);
  // An executable near the filesystem root: the walk stops at "/".
  EXPECT_EQ(find_resource_root({std::nullopt, fs::path("/quorvel"), build}), build);
}

TEST(ResourceRoot, ThisProcessFindsTheSourceTreeResources) {
  // The test binary lives in the build tree, far from any qualifying folder,
  // so the search ends at the build-time root unless QUORVEL_ROOT says else.
  if (std::getenv("QUORVEL_ROOT") != nullptr) GTEST_SKIP() << "QUORVEL_ROOT is set";
  EXPECT_EQ(quorvel::resource_root(), fs::path(TESK_BUILD_RESOURCE_ROOT));
}
