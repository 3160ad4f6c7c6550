#pragma once
// The Japanese tsunami forecast coast: coast segments named by forecast area,
// read once from "japan_tsunami_coast.geojson" in the geodata directory, and
// stroked while a tsunami notice is in force in the colour of each named
// area's grade, hidden in the first second of every five (the blink). Owned
// by the map viewport; user-interface thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "tesk_core/model.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/line_geometry.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_util/error.hpp"

namespace tesk_map::tsunami_coast {

struct CoastSeg {
  std::string name;  // the forecast area, as the feeds write it
  std::vector<line_geometry::Line> lines;  // one or more
};

using line_geometry::coords_line;
using line_geometry::parse_lines;

// The segments of a file's text; an error when it does not parse.
tesk_util::Result<std::vector<CoastSeg>> segs_from_geojson(std::string_view text);

// The stroke colour of an area's grade; none for "Cancel" and the empty grade.
std::optional<ImU32> grade_color(std::string_view grade);
// Whether a segment belongs to an area: equal names, or either contains the other.
bool name_matches(std::string_view segment, std::string_view area);
// The coast is hidden in the first second of every five of the clock.
bool blink_hidden(std::int64_t now_ms);

// One stroke of the frame.
struct CoastShape {
  std::vector<ImVec2> points;
  ImU32 color = 0;
};
// The strokes for the areas of a notice, in drawing order.
std::vector<CoastShape> plan_shapes(std::span<const CoastSeg> segs,
                                    std::span<const tesk_core::TsunamiArea> areas,
                                    const projection::ViewCtx& view);

inline constexpr float kStrokeWidth = 3.5f;

class TsunamiCoast final : public CoastLayer {
 public:
  // Reads the file the first time only; outcomes go to the log.
  void load_dir(const std::filesystem::path& geodata_dir);
  bool loaded() const { return loaded_; }
  std::span<const CoastSeg> segs() const { return segs_; }
  void set_segs(std::vector<CoastSeg> segs) {
    segs_ = std::move(segs);
    loaded_ = true;
  }

  // Returns the repaint delay that keeps the blink going (200 ms while
  // hidden, 250 ms while shown); none when there is nothing to draw.
  std::optional<int> paint(ImDrawList& painter, const projection::ViewCtx& view,
                           std::span<const tesk_core::TsunamiArea> areas,
                           std::int64_t now_ms) override;

 private:
  std::vector<CoastSeg> segs_;
  bool loaded_ = false;
};

}  // namespace tesk_map::tsunami_coast
