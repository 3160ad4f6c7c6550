// Travel tables are files users may edit or replace: any text must parse or
// fail cleanly, and no lookup on whatever loads may read outside the table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tesk_travel/engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = tesk_travel::TravelTable::parse_json(text);
  if (!table) {
    (void)table.error().display();
    return 0;
  }
  const tesk_travel::TravelEngine engine{*table, *table, true};
  for (const double depth : {-1.0, 0.0, 10.0, 55.5, 700.0, 1e9}) {
    for (const double x : {-5.0, 0.0, 3.3, 100.0, 2000.0, 1e12}) {
      for (const bool s : {false, true}) {
        (void)table->travel_time(s, depth, x);
        (void)table->distance_for_time(s, depth, x);
        (void)engine.surface_distance_for_elapsed(s, depth, x);
      }
    }
  }
  return 0;
}
