#pragma once
// Whole-file writes that never leave a torn file, and private folders.
// Blocking I/O on the calling thread; no shared state.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tesk_util/error.hpp"

namespace tesk_util::file {

// Writes `bytes` to a temporary file beside `target`, gives it `mode`, syncs
// it and renames it over `target`: a crash or a full disk leaves either the
// old file or the new one. A `target` that is a symbolic link stays a link;
// the file it names is the one replaced, from a temporary file in that file's
// own folder, so the rename stays atomic. On failure the temporary file is
// removed and the error is the system's text for the failed step.
Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes,
                              std::filesystem::perms mode);

// The bytes of the regular file at `path` (through links), read with plain
// system calls so that every failure carries the system's reason: a stream
// reads a folder, or a file whose read fails half-way, as shorter text
// without an error. Anything but a regular file is refused before it is
// opened ("Is a directory", "not a regular file"): a named pipe without a
// writer would block an ordinary open for good, and a device need not end.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Renames `from` to `to` unless something already has that name, in which
// case the error is EEXIST and both stay as they were. On a file system
// without the kernel's no-replace rename, the name is looked at first and a
// plain rename follows: as close as that file system allows. The error
// otherwise is the failed call's.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `dir` and its missing parents one by one, each new folder
// owner-only (0700), for folders that hold credentials: created any other
// way first, the folder would be left open to every user. A folder that
// exists keeps its permissions. The error is the system's text.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace tesk_util::file
