// Monitor images from the network: the GIF path (giflib with the palette
// kept) as the decoder process runs it, in this process under the
// allocation cap of its budget; then sampling of pixels inside, on and
// beyond the picture's edges.
#include <algorithm>
#include <array>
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
  if (size < 10) return 0;
  const auto side = [&](std::size_t at) {
    return std::size_t{std::min<std::uint32_t>(data[at] | std::uint32_t{data[at + 1]} << 8, st::kMaxImageSide)};
  };
  return side(6) * side(8) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dec = tesk_util::decoder;
  if (size == 0 || size > st::kMaxImageBytes) return 0;
  std::optional<st::StationImage> image;
  const std::size_t peak = fuzz::peak_bytes_of([&] {
    auto r = dec::run_job({data, size}, dec::Output::GifFrame, {st::kMaxImageSide, st::kDecodeBudgetBytes, 0});
    if (r.header.peak_bytes > st::kDecodeBudgetBytes) __builtin_trap();
    if (r.header.status != static_cast<std::uint32_t>(dec::wire::Status::Ok)) return;
    std::array<st::Rgb, 256> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
      palette[i] = {r.palette[i * 3], r.palette[i * 3 + 1], r.palette[i * 3 + 2]};
    }
    if (r.header.transparent >= 0) palette[static_cast<std::size_t>(r.header.transparent)] = {};
    image = st::StationImage::from_indexed(r.header.screen_width, r.header.screen_height, r.header.left, r.header.top,
                                           r.header.width, r.header.height, std::move(r.samples), palette);
  });
  fuzz::check_peak(peak, image ? std::size_t{image->width()} * image->height() * 4 : announced_bytes(data, size));
  if (!image) return 0;
  std::vector<st::NiedPoint> points;
  for (std::uint32_t y : {0u, image->height() / 2, image->height() - 1, image->height(), UINT32_MAX}) {
    for (std::uint32_t x : {0u, image->width() / 2, image->width() - 1, image->width(), UINT32_MAX}) {
      points.push_back(st::NiedPoint{"P", "", 35.0, 139.0, x, y, false});
    }
  }
  const auto samples = st::sample_nied_image(*image, points);
  if (samples.size() != points.size()) __builtin_trap();
  return 0;
}
