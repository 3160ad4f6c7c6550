#include "tesk_ui/focus_frame.hpp"

#include <algorithm>
#include <vector>

namespace tesk_ui {

namespace {

// Room kept between the epicentre's marks and a panel's edge.
constexpr float kMargin = 4.0F;

bool holds(const ImRect& part, const ImRect& footprint) {
  return part.GetWidth() >= footprint.GetWidth() && part.GetHeight() >= footprint.GetHeight();
}

// Whether `a` is a better free part than `b`.
bool better(const ImRect& a, const ImRect& b, const ImRect& footprint) {
  const bool ha = holds(a, footprint);
  const bool hb = holds(b, footprint);
  if (ha != hb) return ha;
  const float sa = std::min(a.GetWidth(), a.GetHeight());
  const float sb = std::min(b.GetWidth(), b.GetHeight());
  if (sa != sb) return sa > sb;
  return a.GetArea() > b.GetArea();
}

// The centre moved just enough for [centre + lo, centre + hi] to lie inside
// [edge_lo, edge_hi]; unmoved where it cannot.
float keep_inside(float centre, float edge_lo, float edge_hi, float lo, float hi) {
  const float least = edge_lo - lo;
  const float most = edge_hi - hi;
  return least <= most ? std::clamp(centre, least, most) : centre;
}

}  // namespace

ImRect largest_free_part(const ImRect& map, std::span<const ImRect> panels, const ImRect& footprint) {
  // Every maximal free rectangle has its left and right sides on the map's
  // or a panel's edges: try each pair, and the gaps between the panels that
  // reach across it. A dozen panels at most: a few thousand steps.
  std::vector<float> xs = {map.Min.x, map.Max.x};
  for (const ImRect& p : panels) {
    xs.push_back(std::clamp(p.Min.x, map.Min.x, map.Max.x));
    xs.push_back(std::clamp(p.Max.x, map.Min.x, map.Max.x));
  }
  std::ranges::sort(xs);
  const auto [dup, end] = std::ranges::unique(xs);
  xs.erase(dup, end);

  ImRect best(map.Min, map.Min);
  bool found = false;
  std::vector<std::pair<float, float>> blocked;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    for (std::size_t j = i + 1; j < xs.size(); ++j) {
      const float x0 = xs[i];
      const float x1 = xs[j];
      blocked.clear();
      for (const ImRect& p : panels) {
        if (p.Min.x < x1 && p.Max.x > x0 && p.Min.y < map.Max.y && p.Max.y > map.Min.y) {
          blocked.emplace_back(std::max(p.Min.y, map.Min.y), std::min(p.Max.y, map.Max.y));
        }
      }
      std::ranges::sort(blocked);
      float y = map.Min.y;
      const auto consider = [&](float y0, float y1) {
        if (!(y1 > y0)) return;
        const ImRect part(ImVec2(x0, y0), ImVec2(x1, y1));
        if (!found || better(part, best, footprint)) {
          best = part;
          found = true;
        }
      };
      for (const auto& [top, bottom] : blocked) {
        consider(y, top);
        y = std::max(y, bottom);
      }
      consider(y, map.Max.y);
    }
  }
  return best;
}

tesk_map::MapViewport::FocusFrame focus_frame_for(const ImRect& map, std::span<const ImRect> panels,
                                                  const ImRect& footprint) {
  ImRect marks = footprint;
  marks.Expand(kMargin);
  const ImVec2 centre = map.GetCenter();
  const ImRect at_centre(ImVec2(centre.x + marks.Min.x, centre.y + marks.Min.y),
                         ImVec2(centre.x + marks.Max.x, centre.y + marks.Max.y));
  if (std::ranges::none_of(panels, [&](const ImRect& p) { return p.Overlaps(at_centre); })) return {};

  const ImRect part = largest_free_part(map, panels, marks);
  if (!(part.GetWidth() > 0.0F) || !(part.GetHeight() > 0.0F)) return {};
  const ImVec2 middle = part.GetCenter();
  const ImVec2 spot(keep_inside(middle.x, part.Min.x, part.Max.x, marks.Min.x, marks.Max.x),
                    keep_inside(middle.y, part.Min.y, part.Max.y, marks.Min.y, marks.Max.y));
  return {.offset = ImVec2(spot.x - centre.x, spot.y - centre.y),
          .side = std::min(part.GetWidth(), part.GetHeight())};
}

}  // namespace tesk_ui
