#pragma once
// Small hand-made tables and a scratch folder for the travel tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tesk_travel/table.hpp"

namespace tesk_travel::testing_support {

// Two depths by three distances. P grows 10 s per 100 km and 2 s per 10 km of
// depth; S is P times two, so a mix-up of the phases shows.
inline TravelTable grid_2x3() {
  TravelTable t;
  t.name = "grid";
  t.depths_km = {0, 10};
  t.distances_km = {0, 100, 200};
  t.p_times_s = {{0, 10, 20}, {2, 12, 22}};
  t.s_times_s = {{0, 20, 40}, {4, 24, 44}};
  return t;
}

class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("tesk_travel_") + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::filesystem::path& rel, std::string_view text) const {
    const auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A valid one-point table whose single time is `t` (P) and 2t (S).
inline std::string one_point_json(double t, std::string_view name = "one") {
  return "{\"name\":\"" + std::string(name) + "\",\"depths_km\":[10],\"distances_km\":[50],\"p_times_s\":[[" +
         std::to_string(t) + "]],\"s_times_s\":[[" + std::to_string(2 * t) + "]]}";
}

}  // namespace tesk_travel::testing_support
