// Monitor images from the network: the GIF path (giflib with the palette
// kept), then sampling of pixels inside, on and beyond the picture's edges.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesk_net/sources/station_image.hpp"
#include "tesk_net/sources/stations.hpp"

namespace st = tesk_net::sources::stations;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = st::decode_gif({data, size});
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
