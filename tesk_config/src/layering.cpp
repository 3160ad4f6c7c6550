// Start-up layering, overlays, the environment, migrations and saving.
//
// Index: [json overlays] [environment] [paths] [held overlays] [overlays]
//        [migrations] [load] [save] [AppConfig entry points]

#include "layering_internal.hpp"

#include "codec/json_depth.hpp"
#include "codec/ordered_json.hpp"
#include "codec/toml_depth.hpp"
#include "tesk_config/codec.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/log_target.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tesk_config {

// [json overlays]
namespace {

// Deeper than any configuration needs (a spread row sits four levels down),
// and shallow enough that the recursive merge and reader cannot exhaust the
// stack: a damaged file must not crash every start.
class TooDeep : public std::runtime_error {
 public:
  TooDeep() : std::runtime_error(fmt::format("nested deeper than {} levels", codec::kMaxJsonDepth)) {}
};

// Throws TooDeep, or the parser's exception for text that is not JSON.
nlohmann::json parse_json_overlay(const std::string& text) {
  if (codec::json_nested_too_deep(text)) throw TooDeep();
  return nlohmann::json::parse(text);
}

// The same, keeping every object's keys in the order of the text.
nlohmann::ordered_json parse_ordered_json_overlay(const std::string& text) {
  if (codec::json_nested_too_deep(text)) throw TooDeep();
  return codec::parse_ordered_json(text);
}

}  // namespace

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

// A folder name is bytes: one the locale cannot decode still names a folder,
// and the user's settings are in it.
std::optional<std::string> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string errno_text(int err) { return std::strerror(err); }

// One line on the error stream; lines can quote the base file, which may hold
// a token, so every line is redacted.
void report(std::ostream& err, std::string_view line) {
  err << tesk_util::log_sanitize::redact_secrets(line) << '\n';
  err.flush();
}

// The loader's lines: all on the error stream; the warnings also kept for the
// log, which a desktop user reads and which starts only after loading.
struct Reporter {
  std::ostream& err;
  std::vector<std::string>* log;

  void note(std::string_view line) const { report(err, line); }
  void warn(std::string_view line) const {
    report(err, line);
    if (log != nullptr) log->push_back(tesk_util::log_sanitize::redact_secrets(line));
  }
};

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

constexpr std::string_view kNotAFile = "not a regular file";
// The module of the lines saves write into the log while the program runs.
constexpr std::string_view kLogTarget = "tesk_config::layering";

// Through plain reads so that every failure is seen: a cut legacy TOML
// file must not merge as if it were whole.
Result<std::string> read_bytes(const fs::path& path) { return tesk_util::file::read_regular_file(path); }

Result<std::string> read_text(const fs::path& path) {
  auto text = read_bytes(path);
  if (text && !tesk_util::text::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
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

// [held overlays]
// Overlays refused at load that could not be kept aside, each with the name
// its copy could not take. No save of this process replaces one: it is the
// user's only copy. Also those that were kept aside, until a whole save has
// replaced them. Filled while loading (main thread), read by every save
// (the user-interface thread and the window's overlay saver thread).
class HeldOverlays {
 public:
  static HeldOverlays& instance() {
    static HeldOverlays held;
    return held;
  }
  void hold(const fs::path& file, const fs::path& copy) {
    std::lock_guard lock(mutex_);
    held_.insert_or_assign(file.lexically_normal(), copy);
  }
  void release(const fs::path& file) {
    std::lock_guard lock(mutex_);
    held_.erase(file.lexically_normal());
    replace_whole_.erase(file.lexically_normal());
    untold_.erase(file.lexically_normal());
  }
  // A copy the start kept that no save has named to the user yet. The
  // window's own save may replace the refused file before the user saves
  // anything; the user's first save must still say where their text went.
  void tell_later(const fs::path& file, const fs::path& copy) {
    std::lock_guard lock(mutex_);
    untold_.insert_or_assign(file.lexically_normal(), copy);
  }
  std::optional<fs::path> take_untold(const fs::path& file) {
    std::lock_guard lock(mutex_);
    const auto it = untold_.find(file.lexically_normal());
    if (it == untold_.end()) return std::nullopt;
    fs::path copy = std::move(it->second);
    untold_.erase(it);
    return copy;
  }
  // Refused at load and kept aside: the start promised that the next save
  // replaces it, so the first save of the run, the window's too, is whole.
  // Saving only the window section into it would leave it refused, and
  // every later start would keep another copy.
  void replace_whole_next(const fs::path& file) {
    std::lock_guard lock(mutex_);
    replace_whole_.insert(file.lexically_normal());
  }
  bool awaits_whole_save(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    return replace_whole_.contains(file.lexically_normal());
  }
  void saved_whole(const fs::path& file) {
    std::lock_guard lock(mutex_);
    replace_whole_.erase(file.lexically_normal());
  }
  std::optional<fs::path> copy_for(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(file.lexically_normal());
    if (it == held_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<fs::path, fs::path> held_;
  std::set<fs::path> replace_whole_;
  std::map<fs::path, fs::path> untold_;
};

// Where a refused overlay was put, or why it could not be.
struct KeptAside {
  fs::path copy;
  std::optional<std::string> error;
  // A copy was made now; false when an earlier one holds the same bytes.
  bool made = false;
};

// An upper bound on the numbered names tried, so that a folder filled with
// copies cannot hold up the start for long.
constexpr int kMaxCopies = 1000;

fs::path copy_name(const fs::path& file, int n) {
  fs::path copy = file;
  copy += kInvalidCopySuffix;
  if (n > 0) copy += "." + std::to_string(n);
  return copy;
}

// Writes `bytes` to `copy`, which must not exist yet: an earlier copy that
// appeared meanwhile is never replaced. Owner-only: it holds the token.
std::optional<std::string> write_new_copy(const fs::path& copy, std::string_view bytes) {
  const int raw = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (raw < 0) return errno_text(errno);
  Fd fd(raw);
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::unlink(copy.c_str());
      return errno_text(err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    const int err = errno;
    ::unlink(copy.c_str());
    return errno_text(err);
  }
  return std::nullopt;
}

// Moves `file` to `copy` unless something already has that name.
std::optional<std::string> move_to_new_name(const fs::path& file, const fs::path& copy) {
  if (const std::error_code ec = tesk_util::file::rename_no_replace(file, copy)) return errno_text(ec.value());
  return std::nullopt;
}

// Puts a refused overlay out of the next save's way without losing a byte:
// "settings.json.invalid", else the first of ".invalid.1", ".invalid.2", …
// that is free or already holds the same bytes. An earlier copy that differs
// may be the only one of the user's settings and token, and is never
// replaced. The file is copied, else, when it cannot be read (left owned by
// root, say), moved, which needs no read permission. A name taken by
// anything but a file ends the search: the error of the last attempt.
KeptAside keep_aside(const fs::path& file) {
  const auto bytes = read_bytes(file);
  for (int n = 0; n <= kMaxCopies; ++n) {
    const fs::path copy = copy_name(file, n);
    struct stat st{};
    if (::lstat(copy.c_str(), &st) != 0) {
      if (errno != ENOENT) return {copy, errno_text(errno)};
      if (bytes) {
        auto written = write_new_copy(copy, *bytes);
        const bool made = !written;
        return {copy, std::move(written), made};
      }
      auto moved = move_to_new_name(file, copy);
      // Not the owner's, perhaps; the file stays as private as it was.
      std::error_code ec;
      if (!moved) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
      const bool made = !moved;
      return {copy, std::move(moved), made};
    }
    if (!S_ISREG(st.st_mode)) return {copy, std::string(kNotAFile)};
    if (bytes && static_cast<std::size_t>(st.st_size) == bytes->size()) {
      if (const auto kept = read_bytes(copy); kept && *kept == *bytes) return {copy, std::nullopt};
    }
  }
  return {copy_name(file, kMaxCopies), "every name up to this one is taken"};
}

// Why a save must not replace `target`, if it must not. Only a regular file
// is replaced, directly or through a link: the rename of a new file over a
// pipe or a device node would put a file in its place, and a save can run as
// root. A link whose file is gone is replaced by the file itself. A file that
// cannot be written keeps its bytes, though the rename of a new file over it
// would succeed; root passes access(), so the owner's write bit counts too.
std::optional<std::string> write_refused(const fs::path& target) {
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(errno_text(errno));
  if (S_ISLNK(st.st_mode)) {
    if (::stat(target.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(errno_text(errno));
    if (!S_ISREG(st.st_mode)) {
      std::error_code ec;
      const fs::path named = fs::canonical(target, ec);
      return "links to " + (ec ? fs::read_symlink(target, ec) : named).string() + ", which is " +
             std::string(kNotAFile);
    }
  } else if (!S_ISREG(st.st_mode)) {
    return std::string(kNotAFile);
  }
  if (::access(target.c_str(), W_OK) != 0) return errno_text(errno);
  if ((st.st_mode & S_IWUSR) == 0) return errno_text(EACCES);
  return std::nullopt;
}

// The last step of every save of "settings.json".
Result<fs::path> write_overlay(const fs::path& target, std::string_view text) {
  if (const auto copy = HeldOverlays::instance().copy_for(target)) {
    return fail("未改写 " + target.string() + "：启动时未能采用此文件，也未能另存副本 " + copy->string());
  }
  if (const auto refused = write_refused(target)) {
    return fail(Error(*refused).context("write " + target.string()));
  }
  // Owner-only: the file holds the refresh token.
  if (auto w = tesk_util::file::write_atomically(target, text, fs::perms::owner_read | fs::perms::owner_write);
      !w) {
    return fail(std::move(w.error()).context("write " + target.string()));
  }
  return target;
}

}  // namespace

ProcessEnv ProcessEnv::read() {
  ProcessEnv env;
  env.xdg_config_home = env_path("XDG_CONFIG_HOME");
  env.home = env_path("HOME");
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
  c.derive_station_relay();
  auto& tesk = c.sources.tesk;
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
AppConfig load_merged(const fs::path& base_path, const ProcessEnv& env, std::ostream& err,
                      std::vector<std::string>* log_warnings) {
  const Reporter out{err, log_warnings};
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
    out.warn("使用内置默认配置（未能读 " + shown + ": " + *base_error + ")");
    config = AppConfig{};
  }
  apply_env_overrides(config, env);

  if (const auto user = user_app_dir(env)) {
    const fs::path settings = *user / "settings.json";
    HeldOverlays::instance().release(settings);
    // Without this the program would start on defaults with no word of why.
    if (struct stat st{}; ::stat(settings.c_str(), &st) != 0) {
      if (errno != ENOENT) out.warn("无法进入用户配置目录 " + user->string() + ": " + errno_text(errno));
    } else if (!S_ISREG(st.st_mode)) {
      // A folder in its place: every save fails, and the start is on defaults.
      out.warn("用户配置不是文件，已忽略 " + settings.string());
    }
    if (names_regular_file(settings)) {
      if (auto r = config.apply_user_overlay_file(settings); r) {
        out.note("已合并用户配置 " + settings.string());
      } else {
        out.warn("用户配置无效，已忽略 " + settings.string() + ": " + r.error().display());
        // The next save replaces settings.json; keep the user's only copy.
        const KeptAside kept = keep_aside(settings);
        if (kept.error) {
          out.warn("无法保留无效的用户配置副本 " + kept.copy.string() + ": " + *kept.error);
          out.warn("本次运行不会改写 " + settings.string());
          HeldOverlays::instance().hold(settings, kept.copy);
        } else {
          out.warn("已将无效的用户配置另存为 " + kept.copy.string());
          HeldOverlays::instance().replace_whole_next(settings);
          HeldOverlays::instance().tell_later(settings, kept.copy);
        }
      }
    } else {
      for (const auto& legacy : legacy_user_config_paths(env)) {
        if (!names_regular_file(legacy)) continue;
        if (auto r = config.apply_user_overlay_file(legacy); !r) {
          out.warn("旧配置无法读取 " + legacy.string() + ": " + r.error().display());
          continue;
        }
        out.note("已从旧配置迁移 " + legacy.string() + " → settings.json");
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
namespace {

// Why the file at `target` does not read as a JSON object; nothing when it
// does, and the tree it holds then.
struct OnDisk {
  nlohmann::ordered_json tree;
  std::optional<std::string> problem;
};

OnDisk read_object(const fs::path& target) {
  auto text = read_text(target);
  if (!text) return {{}, text.error().display()};
  OnDisk out;
  try {
    out.tree = parse_ordered_json_overlay(*text);
  } catch (const std::exception& e) {
    return {{}, std::string(e.what())};
  }
  if (!out.tree.is_object()) out.problem = "not a JSON object";
  return out;
}

// A regular file at `target`, directly or through a link.
bool file_there(const fs::path& target) {
  struct stat st{};
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a start would refuse the file at `target`, taken over `config`;
// nothing when it would take it. The start's own reader decides, so that no
// file a start takes is copied and none it refuses is replaced uncopied.
std::optional<std::string> refusal(const AppConfig& config, const fs::path& target) {
  AppConfig probe = config;
  if (auto taken = probe.apply_user_overlay_file(target); !taken) return taken.error().display();
  return std::nullopt;
}

// A whole save replaces the file. One the program cannot take is the user's
// text (a hand edit half done, a value mistyped), not a saved one: its bytes
// are kept aside first, as at start-up. When they cannot be, the save must
// not go ahead. Files a save refuses for another reason, or holds from
// start-up, are left to write_overlay's checks. Returns the copy that holds
// the file, when it was refused; the log names a copy only when made here
// (the start, or an earlier save, named the one it made).
Result<std::optional<fs::path>> keep_before_replacing(const AppConfig& config, const fs::path& target) {
  if (HeldOverlays::instance().copy_for(target) || !file_there(target) || write_refused(target)) {
    return std::optional<fs::path>();
  }
  const auto problem = refusal(config, target);
  if (!problem) return std::optional<fs::path>();
  KeptAside kept = keep_aside(target);
  if (kept.error) {
    return fail(Error(*kept.error).context("未改写 " + target.string() + "：程序不能采用此文件，也未能另存副本 " +
                                           kept.copy.string()));
  }
  if (kept.made) {
    tesk_util::log::line(spdlog::level::warn, kLogTarget, "用户配置无法采用，保存前已另存副本",
                         {{"path", target.string()}, {"copy", kept.copy.string()}, {"error", *problem}});
  }
  return std::optional<fs::path>(std::move(kept.copy));
}

// Where the access token sits in the array form of the own service's record,
// from the writer's declaration order.
std::size_t access_token_position() {
  static const std::size_t at = [] {
    const auto keys = nlohmann::ordered_json::parse(serialize_pretty(TeskSourceConfig{}));
    std::size_t n = 0;
    for (auto it = keys.begin(); it != keys.end() && it.key() != "access_token"; ++it) ++n;
    return n;
  }();
  return at;
}

// No saved file holds the access token, not even one written by hand, in
// either form of the records that hold it. A section in any other form holds
// no token and stays as it is.
void drop_access_token(nlohmann::ordered_json& root) {
  const auto sources = root.find("sources");
  if (sources == root.end()) return;
  nlohmann::ordered_json* tesk = nullptr;
  if (sources->is_object()) {
    if (const auto found = sources->find("tesk"); found != sources->end()) tesk = &*found;
  } else if (sources->is_array() && !sources->empty()) {
    tesk = &sources->front();
  }
  if (tesk == nullptr) return;
  if (tesk->is_object()) {
    if (const auto token = tesk->find("access_token"); token != tesk->end()) *token = nullptr;
  } else if (tesk->is_array() && tesk->size() > access_token_position()) {
    (*tesk)[access_token_position()] = nullptr;
  }
}

}  // namespace

Result<fs::path> save_user_overlay(const AppConfig& config, const std::optional<fs::path>& app_dir) {
  auto saved = save_user_overlay_outcome(config, app_dir, false);
  if (!saved) return fail(std::move(saved.error()));
  return std::move(saved->path);
}

Result<OverlaySaved> save_user_overlay_outcome(const AppConfig& config, const std::optional<fs::path>& app_dir,
                                               bool name_start_copy) {
  if (!app_dir) return fail("无法解析用户配置目录");
  if (auto made = tesk_util::file::create_private_dirs(*app_dir); !made) {
    return fail(std::move(made.error()).context("create " + app_dir->string()));
  }
  const fs::path target = *app_dir / "settings.json";
  AppConfig copy = config;
  copy.filters.migrate_legacy_record_off();
  copy.migrate_removed_station_sources();
  copy.sources.tesk.access_token.reset();
  std::string text = serialize_pretty(copy);
  auto kept = keep_before_replacing(config, target);
  if (!kept) return fail(std::move(kept.error()));
  auto written = write_overlay(target, text);
  if (!written) return fail(std::move(written.error()));
  HeldOverlays::instance().saved_whole(target);
  if (name_start_copy) {
    auto untold = HeldOverlays::instance().take_untold(target);
    if (!*kept) *kept = std::move(untold);
  }
  return OverlaySaved{.path = std::move(*written), .kept_copy = std::move(*kept)};
}

Result<WindowSectionSave> save_window_section(const AppConfig& config, const std::optional<fs::path>& app_dir) {
  if (!app_dir) return fail("无法解析用户配置目录");
  const fs::path target = *app_dir / "settings.json";
  const auto whole = [&]() -> Result<WindowSectionSave> {
    auto saved = save_user_overlay(config, app_dir);
    if (!saved) return fail(std::move(saved.error()));
    return WindowSectionSave{.path = std::move(*saved), .left_alone = std::nullopt};
  };
  // No file yet, or something else in its place: the whole save creates it,
  // or says why it cannot.
  if (HeldOverlays::instance().awaits_whole_save(target) || !file_there(target)) return whole();
  // Another instance sharing the folder may have saved its settings since
  // this one loaded, or the user may be editing the file: the window section
  // is all this save may change, whatever the rest holds, even sections the
  // program cannot take (the next start refuses those and keeps the file). A
  // file that does not read as a JSON object, or whose window section is in a
  // form no window takes, may be one the user is editing; the user did not
  // ask for this save, so it waits until the file reads again.
  OnDisk read = read_object(target);
  if (read.problem) return WindowSectionSave{.path = target, .left_alone = target.string() + ": " + *read.problem};
  nlohmann::ordered_json& on_disk = read.tree;
  if (const auto window = on_disk.find("window");
      window != on_disk.end() && !window->is_object() && !window->is_array()) {
    return WindowSectionSave{.path = target,
                             .left_alone = target.string() + ": window is " + std::string(window->type_name()) +
                                           ", not an object"};
  }
  drop_access_token(on_disk);
  // Through the overlay's own writer, so the section reads as every save
  // writes it; the dump keeps the file's order and its two-space layout.
  on_disk["window"] = nlohmann::ordered_json::parse(serialize_pretty(config.window));
  auto written =
      write_overlay(target, on_disk.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (!written) return fail(std::move(written.error()));
  return WindowSectionSave{.path = std::move(*written), .left_alone = std::nullopt};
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

void AppConfig::derive_station_relay() {
  const auto& st = sources.stations;
  auto& tesk = sources.tesk;
  if (st.jma_enabled && st.jma_source == "tesk") {
    tesk.station_enabled = true;
    tesk.station_ws_url = st.jma_tesk_ws;
  } else {
    tesk.station_enabled = false;
  }
}

void AppConfig::apply_env_overrides() { layering::apply_env_overrides(*this, layering::ProcessEnv::read()); }

AppConfig AppConfig::load_merged(const std::filesystem::path& base_path) {
  return layering::load_merged(base_path, layering::ProcessEnv::read(), std::cerr);
}

AppConfig AppConfig::load_merged(const std::filesystem::path& base_path, std::vector<std::string>& log_warnings) {
  return layering::load_merged(base_path, layering::ProcessEnv::read(), std::cerr, &log_warnings);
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

tesk_util::Result<OverlaySaved> AppConfig::save_user_overlay_outcome() const {
  return layering::save_user_overlay_outcome(*this, user_app_dir());
}

tesk_util::Result<WindowSectionSave> AppConfig::save_window_section() const {
  return layering::save_window_section(*this, user_app_dir());
}

}  // namespace tesk_config
