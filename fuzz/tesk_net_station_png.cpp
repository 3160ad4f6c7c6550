// MSIL tiles from the network: the PNG path (a bounded inflate check, then
// libpng), then the joined canvas of the tile over itself, sampled inside,
// on and beyond its edges.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesk_net/sources/station_image.hpp"
#include "tesk_net/sources/stations.hpp"

namespace st = tesk_net::sources::stations;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = st::decode_png({data, size});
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
