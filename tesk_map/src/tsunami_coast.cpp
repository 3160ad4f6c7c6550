/*
 * Draws the coast stretches covered by tsunami areas, coloured by grade and blinking. Coast lines
 * are read from a GeoJSON file into segs_; when painting, areas are matched to segments by name,
 * the matching lines are projected and cut into screen runs, and those runs are stroked inside the
 * view. load_dir has to succeed first, since paint returns early while segs_ is empty. Parsing,
 * colour choice, blinking and planning are free functions that work on their arguments alone.
 */
#include "tesk_map/tsunami_coast.hpp"

#include <fmt/format.h>

#include "layer_log.hpp"
#include "tesk_map/strict_json.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map::tsunami_coast {

namespace fs = std::filesystem;
using projection::ProjectionMode;
using projection::ViewCtx;

namespace {

constexpr std::string_view kFcFields[] = {"features"};
// The order matters: read_collection tells the two fields apart by index, 0 for geometry and 1 for
// properties.
constexpr std::string_view kFeatFields[] = {"geometry", "properties"};
constexpr std::string_view kPropsFields[] = {"name"};

std::vector<CoastSeg> read_collection(json::Reader& r) {
  static constexpr json::Record fc{"Fc", kFcFields, 0b1, 1};
  static constexpr json::Record feat{"Feat", kFeatFields, 0b10, 2};
  static constexpr json::Record props{"Props", kPropsFields, 0b1, 1};
  std::vector<CoastSeg> out;
  json::read_record(r, fc, [&](std::size_t) {
    r.begin_array("a sequence of struct Feat");
    while (r.next_element()) {
      // Name and lines wait here until the record ends, because JSON members may come in either
      // order.
      std::string name;
      std::optional<std::vector<line_geometry::Line>> lines;
      json::read_record(r, feat, [&](std::size_t i) {
        if (i == 1) {
          json::read_record(r, props, [&](std::size_t) { name = r.read_string("a string"); });
        } else if (r.at_null()) {
          r.skip_value();
        } else {
          lines = line_geometry::read_lines(r);
        }
      });
      // A null geometry leaves lines unset, and such a feature is dropped, as is one whose line
      // list is empty.
      if (lines && !lines->empty()) out.push_back({std::move(name), std::move(*lines)});
    }
  });
  return out;
}

}  // namespace

tesk_util::Result<std::vector<CoastSeg>> segs_from_geojson(std::string_view text) {
  return json::read_document<std::vector<CoastSeg>>(text,
                                                    [](json::Reader& r) { return read_collection(r); });
}

void TsunamiCoast::load_dir(const fs::path& geodata_dir) {
  if (loaded_) return;
  // Set before the file is looked at, so a missing or broken file is reported once and not tried
  // again on later calls.
  loaded_ = true;
  const fs::path path = geodata_dir / "japan_tsunami_coast.geojson";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    layer_log::line(layer_log::kCoast, spdlog::level::warn, "缺少海啸沿岸 GeoJSON",
                    {{"path", tesk_util::text::sanitize_utf8(path.string())}});
    return;
  }
  auto text = vector_basemap::read_text_file(path);
  if (!text) {
    layer_log::line(layer_log::kCoast, spdlog::level::warn, "读取海啸沿岸 GeoJSON 失败",
                    {{"error", text.error().display()}});
    return;
  }
  auto segs = segs_from_geojson(*text);
  if (!segs) {
    layer_log::line(layer_log::kCoast, spdlog::level::warn, "海啸沿岸 GeoJSON 解析失败",
                    {{"error", segs.error().display()}});
    return;
  }
  segs_ = std::move(*segs);
  layer_log::line(layer_log::kCoast, spdlog::level::info, "loaded japan tsunami coast",
                  {{"n", std::to_string(segs_.size())}});
}

// Grades are compared exactly, including case. An unknown, non-empty grade still gets the cyan of
// the last line, so its coast stays visible.
std::optional<ImU32> grade_color(std::string_view grade) {
  if (grade == "MajorWarning" || grade == "Major") return IM_COL32(192, 0, 192, 255);
  if (grade == "Warning") return IM_COL32(255, 0, 0, 255);
  if (grade == "Watch") return IM_COL32(255, 255, 0, 255);
  if (grade == "Cancel" || grade.empty()) return std::nullopt;
  return IM_COL32(0, 229, 255, 255);
}

// Either name may contain the other: segment "Iwate coast" matches area "Iwate", and the reverse
// holds too.
bool name_matches(std::string_view segment, std::string_view area) {
  return segment == area || segment.find(area) != std::string_view::npos ||
         area.find(segment) != std::string_view::npos;
}

// Hides the coast for one whole second in five. At 10400 ms s is 10 and r is 0, so it is hidden;
// at -1 ms s is -1 and r becomes 4, so it is shown.
bool blink_hidden(std::int64_t now_ms) {
  // Floor division and a non-negative remainder, also before 1970.
  std::int64_t s = now_ms / 1000;
  if (now_ms % 1000 != 0 && now_ms < 0) --s;
  std::int64_t r = s % 5;
  if (r < 0) r += 5;
  return r == 0;
}

std::vector<CoastShape> plan_shapes(std::span<const CoastSeg> segs,
                                    std::span<const tesk_core::TsunamiArea> areas,
                                    const ViewCtx& view) {
  std::vector<CoastShape> shapes;
  // Longest step in pixels still taken as one line. On the flat map it is two ninths of the world
  // width, 80° of longitude; a longer step is a line crossing the map seam.
  double jump = 0.0;
  if (view.projection == ProjectionMode::Globe) {
    jump = view.camera ? 0.35 * view.camera->disk_radius_px : 0.0;
  } else {
    jump = projection::world_size(view.zoom) * 0.22222222;
  }
  const double jump2 = jump * jump;
  std::vector<ImVec2> run;
  // Stores the run as a shape if it has at least two points, then empties it. The run is copied,
  // so its buffer serves the next one.
  const auto end_run = [&](ImU32 color) {
    if (run.size() >= 2) shapes.push_back({run, color});
    run.clear();
  };
  for (const tesk_core::TsunamiArea& area : areas) {
    const std::optional<ImU32> color = grade_color(area.grade);
    if (!color) continue;
    for (const CoastSeg& seg : segs) {
      if (!name_matches(seg.name, area.name)) continue;
      for (const line_geometry::Line& line : seg.lines) {
        run.clear();
        run.reserve(line.size());
        for (const vector_basemap::Pt& pt : line) {
          const auto p = view.project(pt.lon, pt.lat);
          if (!p) {
            end_run(*color);
            continue;
          }
          if (!run.empty()) {
            const double dx = p->x - run.back().x;
            const double dy = p->y - run.back().y;
            // Compared as squares to spare the root. After a cut, the current point starts the
            // next run.
            if (dx * dx + dy * dy > jump2) end_run(*color);
          }
          run.push_back(*p);
        }
        end_run(*color);
      }
    }
  }
  return shapes;
}

std::optional<int> TsunamiCoast::paint(ImDrawList& painter, const ViewCtx& view,
                                       std::span<const tesk_core::TsunamiArea> areas,
                                       std::int64_t now_ms) {
  if (areas.empty() || segs_.empty()) return std::nullopt;
  // Tested before planning, so nothing is projected during the hidden second.
  if (blink_hidden(now_ms)) return 200;
  const std::vector<CoastShape> shapes = plan_shapes(segs_, areas, view);
  if (shapes.empty()) return 250;
  painter.PushClipRect(view.rect.Min, view.rect.Max, true);
  for (const CoastShape& s : shapes) {
    painter.AddPolyline(s.points.data(), static_cast<int>(s.points.size()), s.color, 0,
                        kStrokeWidth);
  }
  painter.PopClipRect();
  return 250;
}

}  // namespace tesk_map::tsunami_coast
