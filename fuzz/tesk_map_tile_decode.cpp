// Raster tile bodies from a tile server, decoded as the decoder process
// decodes them: the same entry, in this process, under the tile's limits and
// the allocation cap of its budget, so that fuzzing reaches the libraries'
// refused allocations as well. Any bytes decode to an image within the tile
// limits or to nothing, and no decode holds more than a few times its
// picture (or the largest tile, when it gives none) plus a few MB.
#include <cstddef>
#include <cstdint>

#include "decode_job.hpp"
#include "tesk_map/tile_cache.hpp"

#include "decode_peak.hpp"

namespace tc = tesk_map::tile_cache;
namespace dec = tesk_util::decoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > tc::kMaxBodyBytes) return 0;
  dec::JobResult result;
  const std::size_t peak =
      fuzz::peak_bytes_of([&] { result = dec::run_job({data, size}, dec::Output::Rgba, tc::kDecodeLimits); });
  const bool ok = result.header.status == static_cast<std::uint32_t>(dec::wire::Status::Ok);
  fuzz::check_peak(peak, ok ? result.samples.size() : std::size_t{tc::kMaxTileSide} * tc::kMaxTileSide * 4);
  // What the decoder counted stays within the budget, refused or not.
  if (result.header.peak_bytes > tc::kDecodeBudgetBytes) __builtin_trap();
  if (!ok) return 0;
  if (!dec::wire::reply_ok(result.header, dec::Output::Rgba, tc::kDecodeLimits) ||
      result.samples.size() != result.header.sample_bytes) {
    __builtin_trap();
  }
  return 0;
}
