// Start-up layering, overlays, the environment, migrations and saving.
//
// Index: [environment] [paths] [overlays] [migrations] [load] [save]
//        [AppConfig entry points]

#include "layering_internal.hpp"

#include "codec/toml_depth.hpp"
#include "tesk_config/codec.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace tesk_config {
namespace layering {
namespace fs = std::filesystem;
using tesk_util::Error;
using tesk_util::Result;
using tesk_util::fail;

namespace {

// [environment]
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !tesk_util::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string errno_text(int err) { return std::strerror(err); }

// One line on the error stream; lines can quote the base file, which may hold
// a token, so every line is redacted.
void report(std::ostream& err, std::string_view line) {
  err << tesk_util::log_sanitize::redact_secrets(line) << '\n';
  err.flush();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Through plain reads so that every failure is seen: a stream reads a folder,
// or a file whose read fails half-way, as shorter text without an error, and
// a cut legacy TOML file could then merge as if it were whole.
Result<std::string> read_text(const fs::path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return fail(errno_text(errno));
  Fd fd(raw);
  std::string text;
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!tesk_util::text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// A reader failure as one error cause; the display may span several lines.
std::string cause_of(const ConfigReadError& e) {
  std::string text = e.display();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

ProcessEnv ProcessEnv::read() {
  ProcessEnv env;
  env.xdg_config_home = env_var("XDG_CONFIG_HOME");
  env.home = env_var("HOME");
  if (!env.home || env.home->empty()) {
    env.home.reset();
    std::array<char, 4096> buf{};
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
        found->pw_dir[0] != '\0') {
      env.home = std::string(found->pw_dir);
    }
  }
  env.refresh_token = env_var("TESK_REFRESH_TOKEN");
  env.access_token = env_var("TESK_ACCESS_TOKEN");
  return env;
}

// [paths]
// The per-user places exist only for a user with a home directory, even when
// XDG_CONFIG_HOME names a folder elsewhere: without one the program reads no
// overlay and saves nowhere.
std::optional<fs::path> config_base_dir(const ProcessEnv& env) {
  if (!env.home || env.home->empty()) return std::nullopt;
  if (env.xdg_config_home && fs::path(*env.xdg_config_home).is_absolute()) return fs::path(*env.xdg_config_home);
  return fs::path(*env.home) / ".config";
}

std::optional<fs::path> user_app_dir(const ProcessEnv& env) {
  auto base = config_base_dir(env);
  if (!base) return std::nullopt;
  return *base / "quorvel";
}

std::vector<fs::path> legacy_user_config_paths(const ProcessEnv& env) {
  const auto base = config_base_dir(env);
  if (!base) return {};
  const fs::path legacy = *base / "tesk-project";
  return {legacy / "config.toml", legacy / "config" / "config.toml", legacy / "settings.json"};
}

// [migrations]
void apply_env_overrides(AppConfig& c, const ProcessEnv& env) {
  c.migrate_removed_station_sources();
  auto& st = c.sources.stations;
  auto& tesk = c.sources.tesk;
  if (st.jma_enabled && st.jma_source == "tesk") {
    tesk.station_enabled = true;
    tesk.station_ws_url = st.jma_tesk_ws;
  } else {
    tesk.station_enabled = false;
  }
  c.filters.migrate_legacy_record_off();
  if (env.refresh_token) {
    const std::string_view v = tesk_util::text::trim(*env.refresh_token);
    if (v.starts_with(tesk_util::credentials::kRefreshTokenPrefix)) tesk.refresh_token = std::string(v);
  }
  if (env.access_token) {
    const std::string_view v = tesk_util::text::trim(*env.access_token);
    if (!v.empty()) tesk.access_token = std::string(v);
  }
}

// [load]
AppConfig load_merged(const fs::path& base_path, const ProcessEnv& env, std::ostream& err) {
  AppConfig config;
  const std::string shown = base_path.string();
  std::optional<std::string> base_error;
  if (auto text = read_text(base_path); !text) {
    base_error = Error(text.error()).context("read config " + shown).display();
  } else if (auto read = read_base_document(*text); !read) {
    base_error = cause_of(read.error());
  } else {
    config = std::move(*read);
  }
  if (base_error) {
    report(err, "使用内置默认配置（未能读 " + shown + ": " + *base_error + ")");
    config = AppConfig{};
  }
  apply_env_overrides(config, env);

  if (const auto user = user_app_dir(env)) {
    const fs::path settings = *user / "settings.json";
    if (names_regular_file(settings)) {
      if (auto r = config.apply_user_overlay_file(settings); r) {
        report(err, "已合并用户配置 " + settings.string());
      } else {
        report(err, "用户配置无效，已忽略 " + settings.string() + ": " + r.error().display());
        // The next save replaces settings.json; keep the user's only copy.
        fs::path copy = settings;
        copy += kInvalidCopySuffix;
        std::error_code ec;
        fs::copy_file(settings, copy, fs::copy_options::overwrite_existing, ec);
        // The copy holds the refresh token, and outlives the next save, which
        // makes settings.json itself owner-only.
        if (!ec) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
        if (ec) {
          report(err, "无法保留无效的用户配置副本 " + copy.string() + ": " + ec.message());
        } else {
          report(err, "已将无效的用户配置另存为 " + copy.string());
        }
      }
    } else {
      for (const auto& legacy : legacy_user_config_paths(env)) {
        if (!names_regular_file(legacy)) continue;
        if (auto r = config.apply_user_overlay_file(legacy); !r) {
          report(err, "旧配置无法读取 " + legacy.string() + ": " + r.error().display());
          continue;
        }
        report(err, "已从旧配置迁移 " + legacy.string() + " → settings.json");
        (void)save_user_overlay(config, user);
        break;
      }
    }
  }

  apply_env_overrides(config, env);
  config.filters.migrate_legacy_record_off();
  config.migrate_removed_station_sources();
  return config;
}

// [save]
Result<fs::path> save_user_overlay(const AppConfig& config, const std::optional<fs::path>& app_dir) {
  if (!app_dir) return fail("无法解析用户配置目录");
  if (auto made = tesk_util::file::create_private_dirs(*app_dir); !made) {
    return fail(std::move(made.error()).context("create " + app_dir->string()));
  }
  const fs::path target = *app_dir / "settings.json";
  AppConfig copy = config;
  copy.filters.migrate_legacy_record_off();
  copy.migrate_removed_station_sources();
  copy.sources.tesk.access_token.reset();
  const std::string text = serialize_pretty(copy);
  // Owner-only: the file holds the refresh token.
  if (auto w = tesk_util::file::write_atomically(target, text, fs::perms::owner_read | fs::perms::owner_write);
      !w) {
    return fail(std::move(w.error()).context("write " + target.string()));
  }
  return target;
}

}  // namespace layering

// [overlays]
nlohmann::json merge_json(nlohmann::json base, const nlohmann::json& overlay) {
  if (!base.is_object() || !overlay.is_object()) return overlay;
  for (auto it = overlay.begin(); it != overlay.end(); ++it) {
    auto found = base.find(it.key());
    if (found != base.end()) {
      *found = merge_json(std::move(*found), it.value());
    } else {
      base[it.key()] = it.value();
    }
  }
  return base;
}

namespace {

void merge_toml_into(toml::table& base, const toml::table& overlay) {
  for (auto&& [key, value] : overlay) {
    toml::node* below = base.get(key);
    if (below != nullptr && below->is_table() && value.is_table()) {
      merge_toml_into(*below->as_table(), *value.as_table());
    } else {
      base.insert_or_assign(key, value);
    }
  }
}

// An older spelling of the volcano switch. Renamed before the merge, or it
// would meet the `jma_volcano` that the merge base always holds and the whole
// overlay would fail as a duplicate.
void rename_jma_atom(nlohmann::json& overlay) {
  if (!overlay.is_object()) return;
  auto sources = overlay.find("sources");
  if (sources == overlay.end() || !sources->is_object()) return;
  auto pancakes = sources->find("pancakes");
  if (pancakes == sources->end() || !pancakes->is_object()) return;
  auto atom = pancakes->find("jma_atom");
  if (atom == pancakes->end() || pancakes->contains("jma_volcano")) return;
  nlohmann::json value = std::move(*atom);
  pancakes->erase("jma_atom");
  (*pancakes)["jma_volcano"] = std::move(value);
}

void rename_jma_atom(toml::table& overlay) {
  auto* pancakes = overlay["sources"]["pancakes"].as_table();
  if (pancakes == nullptr || !pancakes->contains("jma_atom") || pancakes->contains("jma_volcano")) return;
  toml::node* atom = pancakes->get("jma_atom");
  toml::table moved;
  moved.insert_or_assign("jma_volcano", *atom);
  pancakes->erase("jma_atom");
  merge_toml_into(*pancakes, moved);
}

// Deeper than any configuration needs (a spread row sits four levels down),
// and shallow enough that the recursive merge and reader cannot exhaust the
// stack: a damaged file must not crash every start.
constexpr int kMaxJsonDepth = 128;

class TooDeep : public std::runtime_error {
 public:
  TooDeep() : std::runtime_error(fmt::format("nested deeper than {} levels", kMaxJsonDepth)) {}
};

nlohmann::json parse_json_overlay(const std::string& text) {
  const nlohmann::json::parser_callback_t limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) throw TooDeep();
    return true;
  };
  return nlohmann::json::parse(text, limit);
}

bool names_json(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (!tesk_util::text::is_valid_utf8(name)) return false;
  return tesk_util::text::ascii_lower(name).ends_with(".json");
}

}  // namespace

toml::table merge_toml(toml::table base, const toml::table& overlay) {
  merge_toml_into(base, overlay);
  return base;
}

// [AppConfig entry points]
tesk_util::Result<void> AppConfig::apply_user_overlay_file(const std::filesystem::path& path) {
  auto text = layering::read_text(path);
  if (!text) return tesk_util::fail(std::move(text.error()).context("read " + path.string()));

  if (names_json(path)) {
    nlohmann::json overlay;
    try {
      overlay = parse_json_overlay(*text);
    } catch (const nlohmann::json::exception& e) {
      return tesk_util::fail(tesk_util::Error(e.what()).context("parse settings.json"));
    } catch (const TooDeep& e) {
      return tesk_util::fail(tesk_util::Error(e.what()).context("parse settings.json"));
    }
    rename_jma_atom(overlay);
    auto merged = merge_json(serialize_json(*this), overlay);
    auto read = deserialize_json<AppConfig>(merged);
    if (!read) return tesk_util::fail(tesk_util::Error(layering::cause_of(read.error())).context("settings.json → AppConfig"));
    *this = std::move(*read);
    return {};
  }

  if (const auto line = codec::find_too_deep_toml_line(*text)) {
    const auto line_no = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(*line), '\n');
    return tesk_util::fail(
        tesk_util::Error(fmt::format("keys nested deeper than {} levels at line {}", codec::kMaxTomlKeyDepth, line_no))
            .context("parse TOML overlay"));
  }
  toml::table overlay;
  try {
    overlay = toml::parse(std::string_view(*text));
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return tesk_util::fail(
        tesk_util::Error(std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
                         std::to_string(at.column))
            .context("parse TOML overlay"));
  }
  rename_jma_atom(overlay);
  auto base = serialize_toml(*this);
  if (!base) return tesk_util::fail(tesk_util::Error(base.error()).context("serialize base config"));
  const toml::table merged = merge_toml(std::move(*base), overlay);
  auto read = deserialize_toml<AppConfig>(merged);
  if (!read) return tesk_util::fail(tesk_util::Error(layering::cause_of(read.error())).context("TOML overlay → AppConfig"));
  *this = std::move(*read);
  return {};
}

void AppConfig::migrate_removed_station_sources() {
  auto& source = sources.stations.jma_source;
  if (source.size() == 5 && tesk_util::text::ascii_iequals(source, "yahoo")) source = "tesk";
}

void AppConfig::apply_env_overrides() { layering::apply_env_overrides(*this, layering::ProcessEnv::read()); }

AppConfig AppConfig::load_merged(const std::filesystem::path& base_path) {
  return layering::load_merged(base_path, layering::ProcessEnv::read(), std::cerr);
}

std::optional<std::filesystem::path> AppConfig::user_app_dir() {
  return layering::user_app_dir(layering::ProcessEnv::read());
}

std::optional<std::filesystem::path> AppConfig::user_config_path() {
  auto dir = user_app_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

std::vector<std::filesystem::path> AppConfig::legacy_user_config_paths() {
  return layering::legacy_user_config_paths(layering::ProcessEnv::read());
}

tesk_util::Result<std::filesystem::path> AppConfig::save_user_overlay() const {
  return layering::save_user_overlay(*this, user_app_dir());
}

}  // namespace tesk_config
