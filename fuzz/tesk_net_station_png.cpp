// MSIL tiles from the network: the PNG path (a bounded inflate check, then
// libpng) as the decoder process runs it, in this process under the
// allocation cap of its budget; then the joined canvas of the tile over
// itself, sampled inside, on and beyond its edges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode_job.hpp"
#include "tesk_net/sources/station_image.hpp"
#include "tesk_net/sources/stations.hpp"

#include "decode_peak.hpp"

namespace st = tesk_net::sources::stations;

namespace {

// The RGBA size of the picture the header announces (a failed decode may
// have allocated that much), within the sides the decoder accepts.
std::size_t announced_bytes(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return 0;
  const auto side = [&](std::size_t at) {
    const std::uint32_t v = std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                            std::uint32_t{data[at + 2]} << 8 | data[at + 3];
    return std::size_t{std::min(v, st::kMaxImageSide)};
  };
  return side(16) * side(20) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dec = tesk_util::decoder;
  if (size == 0 || size > st::kMaxImageBytes) return 0;
  std::optional<st::StationImage> image;
  const std::size_t peak = fuzz::peak_bytes_of([&] {
    auto r = dec::run_job({data, size}, dec::Output::Rgb, {st::kMaxImageSide, st::kDecodeBudgetBytes, 0});
    if (r.header.peak_bytes > st::kDecodeBudgetBytes) __builtin_trap();
    if (r.header.status == static_cast<std::uint32_t>(dec::wire::Status::Ok)) {
      image = st::StationImage::from_rgb(r.header.width, r.header.height, std::move(r.samples));
    }
  });
  fuzz::check_peak(peak, image ? std::size_t{image->width()} * image->height() * 4 : announced_bytes(data, size));
  if (!image) return 0;
  std::vector<st::SnetPoint> points;
  const std::uint32_t h = image->height();
  for (std::uint32_t y : {0u, h - 1, h, 2 * h - 1, 2 * h, UINT32_MAX}) {
    for (std::uint32_t x : {0u, image->width() - 1, image->width(), UINT32_MAX}) {
      points.push_back(st::SnetPoint{"S", 40.0, 143.0, x, y});
    }
  }
  const auto samples = st::sample_snet_canvas(*image, *image, points);
  if (samples.size() != points.size()) __builtin_trap();
  return 0;
}
