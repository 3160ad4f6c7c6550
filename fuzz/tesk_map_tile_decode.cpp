// Raster tile bodies from a tile server: any bytes decode to an image within
// the tile limits or to nothing, and never make the decoder allocate beyond a
// few times what a tile's header allows (the run's memory limit is far below
// what an inflation bomb asks of an unguarded decoder).
#include <cstddef>
#include <cstdint>

#include "tesk_map/tile_cache.hpp"

namespace tc = tesk_map::tile_cache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = tc::decode_tile({data, size});
  if (!image) return 0;
  if (image->width < 1 || image->height < 1 || image->width > tc::kMaxTileSide || image->height > tc::kMaxTileSide ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
    __builtin_trap();
  }
  return 0;
}
