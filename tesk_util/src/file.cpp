#include "tesk_util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tesk_util::file {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path) {
  constexpr std::string_view kNotAFile = "not a regular file";
  // The kind is checked before the open, so no device is opened at all, and
  // again on what was opened, which an open that does not wait cannot have
  // swapped.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

Result<void> write_atomically(const fs::path& target, std::string_view bytes, fs::perms mode) {
  fs::path file = target;
  std::error_code link_ec;
  if (fs::is_symlink(fs::symlink_status(target, link_ec))) {
    if (fs::path resolved = fs::weakly_canonical(target, link_ec); !link_ec) file = std::move(resolved);
  }
  std::string tmpl = file.string() + ".tmp-XXXXXX";
  // Created 0600, so a file that will hold a credential is never readable by
  // others, not even for a moment; the wanted mode is set before any byte.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(errno_text(errno));
  const auto fail_and_clean = [&](std::string cause) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(cause));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode & fs::perms::mask)) != 0) return fail_and_clean(errno_text(errno));
  if (auto w = write_all(fd, bytes); !w) return fail_and_clean(w.error().display());
  if (::fsync(fd) != 0) return fail_and_clean(errno_text(errno));
  // Closed before the rename so that a failing close is seen.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail_and_clean(errno_text(errno));
  if (::rename(tmpl.c_str(), file.c_str()) != 0) return fail_and_clean(errno_text(errno));
  // The folder is not synced: should power fail before the rename reaches the
  // disk, the previous complete file is still there, and a second sync would
  // double the stall of a caller on the user-interface thread.
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  const auto last_error = [] { return std::error_code(errno, std::system_category()); };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_error();
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

Result<void> create_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (!fs::is_directory(dir, ec)) return fail(ec ? ec.message() : errno_text(ENOTDIR));
  return {};
}

}  // namespace tesk_util::file
