#pragma once
// Place names of epicentres: the Flinn-Engdahl one-degree grid, its region
// names and named fix boxes.
//
// `FE` is the one process-wide copy of the data. `load_from_dir` fills it once on
// the user-interface thread before any feed task starts; `fix_place` reads it on
// any number of feed threads under the shared side of its lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_net::place {

struct FeRegion {
  std::string name;
  double lat_min = 0.0;
  double lat_max = 0.0;
  double lon_min = 0.0;
  double lon_max = 0.0;

  friend bool operator==(const FeRegion&, const FeRegion&) = default;
};

struct RegionFile {
  std::vector<FeRegion> regions;
};

struct FeGeo {
  // Row r: latitudes [r-90, r-89); column c: longitudes [c-180, c-179).
  std::vector<std::vector<std::int32_t>> grid;
  // Region number n (from 1) names names[n-1].
  std::vector<std::string> names;
  std::vector<FeRegion> regions;
};

// The process-wide data behind a reader-writer lock.
struct FeShared {
  mutable std::shared_mutex lock;
  FeGeo data;
};

struct FeText {
  std::vector<std::vector<std::int32_t>> grid;
  std::vector<std::string> names;
};

// The process-wide place-name data, created empty on first use.
FeShared& geo();

// Reads "fe_fix.txt" and "fe_fix_region_data.json" from `dir`, logs what went
// wrong, and replaces the content of `geo()` whole.
void load_from_dir(const std::filesystem::path& dir);

// Grid and names of an "fe_fix.txt" text; nothing when unparseable.
std::optional<FeText> parse_fe_txt(std::string_view text);

// Regions of an "fe_fix_region_data.json" text; a JSON or shape error gives the
// error's text.
std::optional<RegionFile> parse_region_file(std::string_view text, std::string* error);

// The place text to store for an event of `source` at (lat, lon).
std::string fix_place(std::string_view source, std::string_view place, double lat, double lon);
// The same against given data (the process-wide one takes the read lock).
std::string fix_place_in(const FeGeo& data, std::string_view source, std::string_view place,
                         double lat, double lon);

}  // namespace tesk_net::place
