// The real process environment: these tests call setenv, which races with
// every other thread, so they live in a binary of their own and CTest runs
// each of them in its own process.

#include "support/temp_dir.hpp"
#include "support_docs.hpp"
#include "tesk_config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tesk_config {
namespace {

namespace fs = std::filesystem;

TEST(ProcessEnvironment, TokensAndXdgFolderFromTheRealEnvironment) {
  test::TempDir dir;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
  ASSERT_EQ(::setenv("TESK_ACCESS_TOKEN", " qvat_fromtheenv1 ", 1), 0);
  ASSERT_EQ(::setenv("TESK_REFRESH_TOKEN", "\tqvrt_fromtheenv1\n", 1), 0);
  test::write_file(dir.path() / "default.toml", test::kMinimalBase);
  test::write_file(dir.path() / "quorvel" / "settings.json", R"({"sources": {"tesk": {"access_token": null}}})");

  EXPECT_EQ(AppConfig::user_app_dir(), dir.path() / "quorvel");
  EXPECT_EQ(AppConfig::user_config_path(), dir.path() / "quorvel" / "settings.json");
  EXPECT_EQ(AppConfig::legacy_user_config_paths().front(), dir.path() / "tesk-project" / "config.toml");

  const AppConfig c = AppConfig::load_merged(dir.path() / "default.toml");
  EXPECT_EQ(c.sources.tesk.access_token, std::optional<std::string>("qvat_fromtheenv1"));
  EXPECT_EQ(c.sources.tesk.refresh_token, std::optional<std::string>("qvrt_fromtheenv1"));

  auto saved = c.save_user_overlay();
  ASSERT_TRUE(saved) << saved.error().display();
  const std::string text = test::read_file(*saved);
  EXPECT_EQ(text.find("qvat_fromtheenv1"), std::string::npos);
  EXPECT_NE(text.find("\"refresh_token\": \"qvrt_fromtheenv1\""), std::string::npos);

  AppConfig d;
  d.apply_env_overrides();
  EXPECT_EQ(d.sources.tesk.access_token, std::optional<std::string>("qvat_fromtheenv1"));
}

TEST(ProcessEnvironment, RelativeXdgFallsBackToHome) {
  test::TempDir dir;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "relative/config", 1), 0);
  ASSERT_EQ(::setenv("HOME", dir.path().c_str(), 1), 0);
  ASSERT_EQ(::unsetenv("TESK_ACCESS_TOKEN"), 0);
  EXPECT_EQ(AppConfig::user_app_dir(), dir.path() / ".config" / "quorvel");
  AppConfig c;
  c.sources.tesk.access_token = "qvat_unchanged01";
  c.apply_env_overrides();
  EXPECT_EQ(c.sources.tesk.access_token, std::optional<std::string>("qvat_unchanged01"));
}

TEST(ProcessEnvironment, FolderNamesThatAreNotUtf8AreUsedAsTheSystemGivesThem) {
  // A folder name in GBK under LC_ALL=C: the bytes name the folder all the
  // same, and settings saved there must be found there at the next start.
  test::TempDir dir;
  const std::string gbk_home = (dir.path() / "\xd3\xc3\xbb\xa7").string();      // 用户
  const std::string gbk_config = (dir.path() / "\xc5\xe4\xd6\xc3").string();    // 配置
  ASSERT_EQ(::unsetenv("XDG_CONFIG_HOME"), 0);
  ASSERT_EQ(::setenv("HOME", gbk_home.c_str(), 1), 0);
  EXPECT_EQ(AppConfig::user_app_dir(), fs::path(gbk_home) / ".config" / "quorvel");

  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", gbk_config.c_str(), 1), 0);
  EXPECT_EQ(AppConfig::user_app_dir(), fs::path(gbk_config) / "quorvel");
  test::write_file(dir.path() / "default.toml", test::kMinimalBase);
  AppConfig c;
  c.ui.theme = "light";
  auto saved = c.save_user_overlay();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, fs::path(gbk_config) / "quorvel" / "settings.json");
  EXPECT_EQ(AppConfig::load_merged(dir.path() / "default.toml").ui.theme, "light");
}

}  // namespace
}  // namespace tesk_config
