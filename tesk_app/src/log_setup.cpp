#include "tesk_app/log_setup.hpp"

#include "tesk_app/log_format.hpp"
#include "tesk_app/panic.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

#include <SDL.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace quorvel::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kProbeName = ".quorvel_write_probe";
// How long dropping the guard waits for the queued lines to be written.
constexpr std::chrono::milliseconds kStopTimeout{1000};

// The file output of this process, for the panic report's last flush.
std::mutex g_active_mutex;
std::weak_ptr<FileQueue> g_active_queue;

void error_stream_line(const std::string& text) {
  std::lock_guard lock(error_stream_lock());
  (void)write_fd(STDERR_FILENO, text + "\n");
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" at the start of `s`.
bool starts_with_date(std::string_view s) {
  if (s.size() < 10) return false;
  return all_digits(s.substr(0, 4)) && s[4] == '-' && all_digits(s.substr(5, 2)) && s[7] == '-' &&
         all_digits(s.substr(8, 2));
}

// Whether `path` lies inside the folder `dir`, by their texts.
bool lies_inside(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<fs::path> choose_log_file(const fs::path& root, std::string_view dir) {
  const std::optional<fs::path> user = tesk_config::AppConfig::user_app_dir();
  const fs::path preferred = preferred_log_file(root, dir, user);
  // The per-user folder also holds the refresh token. The probe below would
  // create it open to everyone, so a first start makes it owner-only here;
  // a failure is the probe's to find.
  if (user && lies_inside(preferred, *user)) (void)tesk_util::file::create_private_dirs(*user);
  if (ensure_parent_writable(preferred)) return preferred;
  error_stream_line(fmt::format("无法写入日志 {}，尝试备用路径…", preferred.string()));
  const fs::path fallback = root / "logs" / kLogFileName;
  if (!ensure_parent_writable(fallback)) return std::nullopt;
  error_stream_line(fmt::format("日志改写到 {}", fallback.string()));
  return fallback;
}

// The open log file with its byte-order mark in place, or -1 after the
// error-stream message.
int open_log_file(const fs::path& file) {
  auto fd = open_log_for_append(file);
  if (fd) return *fd;
  error_stream_line(fmt::format("打开日志文件失败 {}: {}", file.string(), std::strerror(fd.error().value())));
  return -1;
}

// A file past the cap (left by a version without one, or by a program
// that could not rename it) is renamed aside unread, so that start-up reads
// at most the cap whatever the file's size. When the renaming fails the
// redaction leaves it alone and the writer tries again at its first line.
void rotate_oversized_log(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uint64_t>(st.st_size) <= kLogFileCap) return;
  (void)rotate_log_aside(file);
}

// SDL reports through its own log function; its lines join ours under the
// module "sdl", filtered and masked like any other.
constexpr std::string_view kSdlModule = "sdl";

void sdl_log_line(void*, int, SDL_LogPriority priority, const char* message) {
  spdlog::level::level_enum level = spdlog::level::err;
  switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE: level = spdlog::level::trace; break;
    case SDL_LOG_PRIORITY_DEBUG: level = spdlog::level::debug; break;
    case SDL_LOG_PRIORITY_INFO: level = spdlog::level::info; break;
    case SDL_LOG_PRIORITY_WARN: level = spdlog::level::warn; break;
    default: break;
  }
  target(kSdlModule)->log(level, "{}", message != nullptr ? message : "");
}

void route_library_logs(const LevelFilter& filter) {
  // SDL builds no message below its priority: ask only for what can pass.
  SDL_LogPriority priority = SDL_LOG_PRIORITY_CRITICAL;
  constexpr std::pair<spdlog::level::level_enum, SDL_LogPriority> kLevels[] = {
      {spdlog::level::trace, SDL_LOG_PRIORITY_VERBOSE}, {spdlog::level::debug, SDL_LOG_PRIORITY_DEBUG},
      {spdlog::level::info, SDL_LOG_PRIORITY_INFO},     {spdlog::level::warn, SDL_LOG_PRIORITY_WARN},
      {spdlog::level::err, SDL_LOG_PRIORITY_ERROR},
  };
  for (const auto& [level, sdl] : kLevels) {
    if (filter.allows(kSdlModule, level)) {
      priority = sdl;
      break;
    }
  }
  SDL_LogSetAllPriority(priority);
  SDL_LogSetOutputFunction(sdl_log_line, nullptr);
}

}  // namespace

// [guard]

LogGuard::~LogGuard() {
  if (queue_) queue_->stop(kStopTimeout);
}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->stop(kStopTimeout);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

bool flush_file_output(std::chrono::milliseconds timeout) {
  std::shared_ptr<FileQueue> queue;
  {
    std::lock_guard lock(g_active_mutex);
    queue = g_active_queue.lock();
  }
  return !queue || queue->drain(timeout);
}

// [set-up]

LogGuard init_logging(const fs::path& root, const tesk_config::LogConfig& log) {
  CONSOLE_ENABLED.exchange(log.console);

  const std::optional<fs::path> file = log.enabled ? choose_log_file(root, log.dir) : std::nullopt;
  // Before the sweep, so that a file renamed aside whose last line is older
  // than keep_days goes at once.
  if (file) rotate_oversized_log(*file);
  if (file && log.keep_days > 0) sweep_old_logs(file->parent_path(), log.keep_days);

  const std::string token = level_token(log.level);
  std::optional<LevelFilter> from_env;
  if (const char* directives = std::getenv(kLogFilterVariable)) from_env = LevelFilter::parse(directives);
  auto filter = std::make_shared<const LevelFilter>(
      from_env ? *from_env : LevelFilter(parse_level_word(token).value_or(spdlog::level::info)));

  std::shared_ptr<FileQueue> queue;
  if (file) {
    redact_existing_log(*file);
    if (const int fd = open_log_file(*file); fd >= 0) {
      queue = FileQueue::start(SafeFileWriter(std::make_unique<FdLogFile>(fd, *file, kLogFileCap, log.keep_days)));
    }
  }

  std::vector<spdlog::sink_ptr> sinks;
  if (queue) sinks.push_back(std::make_shared<QueuedFileSink>(filter, queue));
  sinks.push_back(std::make_shared<ConsoleSink>(filter, SafeStderr()));
  auto logger = std::make_shared<spdlog::logger>(std::string(kRootModule), sinks.begin(), sinks.end());
  logger->set_level(filter->most_verbose());
  spdlog::set_default_logger(logger);
  {
    std::lock_guard lock(g_active_mutex);
    g_active_queue = queue;
  }
  route_library_logs(*filter);

  install_panic_hook();

  log_event(spdlog::level::info, "quorvel::logging", "logging ready",
            {display("file", file ? file->string() : "(disabled)"), display("level", token),
             flag("enabled", file.has_value()), flag("console", log.console), number("keep_days", log.keep_days)});
  return LogGuard(std::move(queue));
}

std::string level_token(std::string_view level) {
  const std::string word = tesk_util::text::ascii_lower(tesk_util::text::trim(level));
  if (word == "warn" || word == "error" || word == "debug" || word == "trace") return word;
  return "info";
}

// [log file place]

fs::path preferred_log_file(const fs::path& root, std::string_view dir) {
  return preferred_log_file(root, dir, tesk_config::AppConfig::user_app_dir());
}

fs::path preferred_log_file(const fs::path& root, std::string_view dir, const std::optional<fs::path>& user) {
  const std::string_view d = tesk_util::text::trim(dir);
  if (d.empty()) return user ? *user / kLogFileName : root / "logs" / kLogFileName;
  const fs::path p(d);
  if (p.is_absolute()) {
    std::error_code ec;
    if (!p.has_extension() || fs::is_directory(p, ec)) return p / kLogFileName;
    return p;
  }
  // A relative folder would depend on the working directory: the per-user
  // folder is preferred whenever there is one.
  return user ? *user / kLogFileName : root / p / kLogFileName;
}

bool ensure_parent_writable(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return false;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return false;
  const fs::path probe = parent / kProbeName;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool wrote = !write_fd(fd, "ok");
  const bool closed = ::close(fd) == 0;
  ::unlink(probe.c_str());
  return wrote && closed;
}

fs::path resolve_log_dir(const fs::path& root, const tesk_config::LogConfig& log) {
  fs::path parent = preferred_log_file(root, log.dir).parent_path();
  return parent.empty() ? root / "logs" : parent;
}

tesk_util::Result<void> open_log_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tesk_util::fail(tesk_util::Error(ec.message()).context("create " + dir.string()));
  const std::string folder = dir.string();
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(folder.c_str()), nullptr};
  // The program blocks SIGINT and SIGTERM in every thread (they arrive as a
  // close request); a child would inherit that mask, and the file manager it
  // starts could then not be stopped the usual way. It starts with none
  // blocked and the signals a parent may have ignored back at their default.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) return tesk_util::fail(tesk_util::Error(std::strerror(err)).context("start xdg-open"));
  // Not waited for here; reaped when it ends so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// [upkeep]

bool is_sweepable_log_name(std::string_view name) {
  if (!tesk_util::text::is_valid_utf8(name)) return false;
  if (name == "quorvel.log" || name.starts_with("quorvel.log.")) return true;
  if (name.starts_with("log.txt.")) return all_digits(name.substr(8));
  if (name.starts_with("log.")) return starts_with_date(name.substr(4));
  return false;
}

void sweep_old_logs(const fs::path& folder, std::uint64_t keep_days) {
  // Taken once, before the listing.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  sweep_old_logs(folder, keep_days, std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

void sweep_old_logs(const fs::path& folder, std::uint64_t keep_days, std::chrono::nanoseconds now_ns) {
  if (keep_days == 0) return;
  constexpr std::uint64_t kDay = 86'400;
  const std::uint64_t limit_s =
      keep_days > std::numeric_limits<std::uint64_t>::max() / kDay ? std::numeric_limits<std::uint64_t>::max()
                                                                   : keep_days * kDay;
  const auto now_s = std::chrono::floor<std::chrono::seconds>(now_ns);
  const struct timespec now {
    static_cast<time_t>(now_s.count()), static_cast<long>((now_ns - now_s).count())
  };

  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_sweepable_log_name(name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::int64_t age_s = static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec;
    long age_ns = now.tv_nsec - st.st_mtim.tv_nsec;
    if (age_ns < 0) {
      age_s -= 1;
      age_ns += 1'000'000'000;
    }
    // A modification time in the future counts as age 0.
    const bool older = age_s >= 0 && (static_cast<std::uint64_t>(age_s) > limit_s ||
                                      (static_cast<std::uint64_t>(age_s) == limit_s && age_ns > 0));
    // unlinkat without AT_REMOVEDIR leaves folders alone.
    if (older) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

void redact_existing_log(const fs::path& file) {
  std::string content;
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    bool readable =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kLogFileCap;
    if (readable) content.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    while (readable) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        readable = errno == EINTR;
        continue;
      }
      content.append(chunk, static_cast<std::size_t>(n));
      // Grown past the cap since it was measured (another program writing
      // it): left to the writer, which starts a new file at its first line.
      if (content.size() > kLogFileCap) readable = false;
    }
    ::close(fd);
    if (!readable) return;
  }
  if (content.empty()) return;
  const bool had_bom = content.starts_with(kBom);
  const std::string_view body = std::string_view(content).substr(had_bom ? kBom.size() : 0);
  if (!tesk_util::text::is_valid_utf8(body)) return;
  std::string redacted = tesk_util::log_sanitize::redact_secrets(body);
  if (had_bom && redacted == body) return;
  struct stat st {};
  const auto mode = ::stat(file.c_str(), &st) == 0 ? static_cast<fs::perms>(st.st_mode & 07777) : fs::perms(0644);
  redacted.insert(0, kBom);
  (void)tesk_util::file::write_atomically(file, redacted, mode);
}

}  // namespace quorvel::logging
