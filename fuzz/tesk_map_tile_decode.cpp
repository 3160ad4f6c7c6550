// Raster tile bodies from a tile server: any bytes decode to an image within
// the tile limits or to nothing, and no decode holds more than a few times
// its picture (or the largest tile, when it gives none) plus a few MB.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tesk_map/tile_cache.hpp"

#include "decode_peak.hpp"

namespace tc = tesk_map::tile_cache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<tc::Image> image;
  const std::size_t peak = fuzz::peak_bytes_of([&] { image = tc::decode_tile({data, size}); });
  fuzz::check_peak(peak, image ? image->rgba.size() : std::size_t{tc::kMaxTileSide} * tc::kMaxTileSide * 4);
  if (!image) return 0;
  if (image->width < 1 || image->height < 1 || image->width > tc::kMaxTileSide || image->height > tc::kMaxTileSide ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
    __builtin_trap();
  }
  return 0;
}
