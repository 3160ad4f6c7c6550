// Place-name files and lookups: the grid text, the region file, and fix_place
// over whatever the two parse into, at a position taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tesk_net/place.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  double lat = 0;
  double lon = 0;
  std::memcpy(&lat, data, 8);
  std::memcpy(&lon, data + 8, 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 16, size - 16);
  tesk_net::place::FeGeo geo;
  if (auto parsed = tesk_net::place::parse_fe_txt(text)) {
    geo.grid = std::move(parsed->grid);
    geo.names = std::move(parsed->names);
  }
  std::string error;
  if (auto regions = tesk_net::place::parse_region_file(text, &error)) geo.regions = std::move(regions->regions);
  (void)tesk_net::place::fix_place_in(geo, "usgs", text.substr(0, 32), lat, lon);
  (void)tesk_net::place::fix_place_in(geo, text.substr(0, 16), "x", lat, lon);
  return 0;
}
