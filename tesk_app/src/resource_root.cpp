/*
 * Finds the folder that holds the program's resources. The environment variable comes first, then
 * the folders above the executable, then the path fixed at build time.
 */
#include "tesk_app/resource_root.hpp"

#include "tesk_util/text.hpp"

#include <cstdlib>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A failed look-up (permissions, a dangling link) counts as "not a folder".
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

bool qualifies_as_resource_root(const fs::path& dir) {
  return is_dir(dir / "media") && is_dir(dir / "icon") &&
         (is_dir(dir / "geodata") || is_dir(dir / "config"));
}

fs::path find_resource_root(const ResourceRootSearch& search) {
  // An explicit root only has to be an existing folder; it isn't checked for the expected
  // subfolders.
  if (search.env_root && tesk_util::text::is_valid_utf8(*search.env_root) &&
      !search.env_root->empty() && is_dir(*search.env_root)) {
    return fs::path(*search.env_root);
  }
  if (search.executable) {
    fs::path dir = search.executable->parent_path();
    // Climbs from the executable's folder and takes the nearest match: for /opt/q/bin/app it tries
    // /opt/q/bin, then /opt/q, within the limit.
    for (int i = 0; i < kResourceRootSearchDirs && !dir.empty(); ++i) {
      if (qualifies_as_resource_root(dir)) return dir;
      fs::path parent = dir.parent_path();
      if (parent == dir) break;  // reached "/"
      dir = std::move(parent);
    }
  }
  // Returned unchecked, so the result may not exist.
  return search.build_root;
}

fs::path resource_root() {
  ResourceRootSearch search;
  if (const char* env = std::getenv("QUORVEL_ROOT")) search.env_root = env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) search.executable = std::move(exe);
  search.build_root = TESK_BUILD_RESOURCE_ROOT;
  return find_resource_root(search);
}

}  // namespace quorvel
