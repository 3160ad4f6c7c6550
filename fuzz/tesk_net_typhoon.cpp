// Typhoon list bodies: the reader must never crash, and every typhoon it keeps
// has a finite position (the map draws it there).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tesk_net/sources/typhoon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto got =
      tesk_net::sources::typhoon::parse_typhoon_list(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!got) return 0;
  for (const auto& t : *got) {
    if (t.id.empty() || !std::isfinite(t.lon) || !std::isfinite(t.lat)) std::abort();
    for (const auto& p : t.points) {
      if (!std::isfinite(p.lon) || !std::isfinite(p.lat)) std::abort();
      for (const auto& f : p.forecasts) {
        if (f.points.size() < 2) std::abort();
      }
    }
  }
  return 0;
}
