#pragma once
// The resource root: the folder holding "config", "media", "icon" and
// "geodata". Found once at start-up on the main thread; the search only reads
// the filesystem and the environment, so any thread may call it.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// What the search looks at, gathered first so tests can place an executable
// and an environment value in temporary folders.
struct ResourceRootSearch {
  // QUORVEL_ROOT exactly as the environment holds it (any bytes), when set.
  std::optional<std::string> env_root;
  // The running executable; unknown when /proc/self/exe cannot be read.
  std::optional<std::filesystem::path> executable;
  // The root fixed at build time, returned when nothing else qualifies.
  std::filesystem::path build_root;
};

// The executable's own folder and the five above it.
inline constexpr int kResourceRootSearchDirs = 6;

// "media" and "icon" are folders inside `dir`, and "geodata" or "config" is.
bool qualifies_as_resource_root(const std::filesystem::path& dir);

// First match wins: a QUORVEL_ROOT that is valid UTF-8 and names an existing
// folder; the nearest qualifying folder from the executable's folder upwards;
// the build-time root, whether or not it exists.
std::filesystem::path find_resource_root(const ResourceRootSearch& search);

// The search above with this process's environment and executable.
std::filesystem::path resource_root();

}  // namespace quorvel
