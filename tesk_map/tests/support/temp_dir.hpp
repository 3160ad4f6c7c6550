/*
 * Gives a test its own directory to fill through write(), tied to the life of a non-copyable
 * object so that it is removed just once.
 */
#pragma once
// A fresh directory under the system's temporary folder, removed with its
// contents on destruction.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tesk_map::test {

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tesk_map") {
    std::random_device rd;
    // The process id and a random number keep parallel test runs apart.
    path_ = std::filesystem::temp_directory_path() /
            (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& text) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tesk_map::test
