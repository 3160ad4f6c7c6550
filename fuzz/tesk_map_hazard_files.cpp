// Fault and tsunami coast files come with the resource root and may be
// replaced by anyone: any bytes must read or fail cleanly, and whatever reads
// must survive the level grid and a mesh build without faults or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_map/fault_lines.hpp"
#include "tesk_map/tsunami_coast.hpp"

using namespace tesk_map;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto segs = fault_lines::segs_from_geojson(text)) {
    fault_lines::FaultLods lods;
    lods.levels[0] = fault_lines::SegLayer::from_segs(std::move(*segs));
    const fault_lines::FaultLods none;
    const auto view = projection::ViewCtx::make(projection::ProjectionMode::Flat,
                                                ImRect(0, 0, 800, 600), 135.0, 35.0, 6.0);
    (void)fault_lines::build_fault_mesh(lods, none, view, true, PaintQuality::Balanced);
  } else {
    (void)segs.error().display();
  }
  if (auto coast = tsunami_coast::segs_from_geojson(text)) {
    const std::vector<tesk_core::TsunamiArea> areas = {{"", "Warning"}};
    const auto view = projection::ViewCtx::make(projection::ProjectionMode::Globe,
                                                ImRect(0, 0, 800, 600), 135.0, 35.0, 4.0);
    (void)tsunami_coast::plan_shapes(*coast, areas, view);
  }
  return 0;
}
