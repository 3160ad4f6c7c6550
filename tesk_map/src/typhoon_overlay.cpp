/*
 * Paints volcano markers and typhoons onto the map, and finds the typhoon point under the pointer.
 * For each typhoon, the wind areas go down first, then the past track, the forecast lines, the
 * dots and the current marker, so later parts lie on top. Positions are projected on the world
 * copy nearest the view centre; a wind area is moved there as one shape. HoverBest gathers
 * candidates across the typhoons while they are painted, and the closest one is returned.
 */
#include "tesk_map/typhoon_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "screen_rect.hpp"
#include "tesk_core/typhoon.hpp"
#include "tesk_map/ear_clip.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map::overlay {

namespace {

using projection::ViewCtx;
using tesk_core::TyphoonInfo;
using tesk_core::TyphoonQuadrants;
using tesk_core::TyphoonTrackPoint;

ImU32 rgb(tesk_core::Rgb c, std::uint8_t alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }

// Picks the copy of the longitude nearest the view centre. With the centre at 170, a storm at -175
// differs by -345, which wraps to 15, and is projected at 185 instead of a world away.
std::optional<ImVec2> project_wrapped(const ViewCtx& view, double lon, double lat) {
  return view.project(view.center_lon + wrap_lon(lon - view.center_lon), lat);
}

// A point of a shape whose longitudes were already brought near the view
// centre as one piece: on the flat map it is placed as given, not wrapped
// again on its own. The globe has no seam to tear at.
std::optional<ImVec2> project_as_given(const ViewCtx& view, double lon, double lat) {
  if (view.projection == projection::ProjectionMode::Globe) return view.project(lon, lat);
  // A non-finite coordinate would give a non-finite pixel position, so it counts as not placeable.
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  const double world = projection::world_size(view.zoom);
  // Subtracted as doubles and narrowed to float afterwards: world pixel coordinates grow large at
  // high zoom, and floats would lose the small differences.
  const double dx = projection::mercator_x(lon, world) - projection::mercator_x(view.center_lon, world);
  const double dy = projection::mercator_y(lat, world) - projection::mercator_y(view.center_lat, world);
  const ImVec2 c = view.rect.GetCenter();
  return ImVec2(c.x + static_cast<float>(dx), c.y + static_cast<float>(dy));
}

// Dots shrink as the level rises, from 7 px at level 0 to 4 px above level 4.
float dot_radius(std::uint8_t grade_level) {
  if (grade_level == 0) return 7.0f;
  if (grade_level <= 3) return 6.0f;
  if (grade_level == 4) return 5.0f;
  return 4.0f;
}

// Keeps the candidate nearest to the pointer. d2 is the squared distance of hit and means nothing
// while hit is empty.
struct HoverBest {
  std::optional<TyphoonHoverHit> hit;
  float d2 = 0.0f;
  void offer(std::optional<ImVec2> pointer, ImVec2 p, TyphoonHoverHit candidate) {
    if (!pointer) return;
    const float dx = pointer->x - p.x;
    const float dy = pointer->y - p.y;
    const float d = dx * dx + dy * dy;
    // 196 is 14 squared, the reach in pixels. Written as a negated test so that a NaN distance is
    // refused as well.
    if (!(d <= 196.0f)) return;
    // On a tie the earlier offer stays. A storm's current marker is offered after its track
    // points, so at the same spot the track point wins.
    if (hit && !(d2 > d)) return;
    candidate.screen_pos = p;
    hit = std::move(candidate);
    d2 = d;
  }
};

// Folds the short and long spelling of two agency regions into one, so that agency_matches can
// compare them with a setting; other names are just trimmed.
std::string normalized_agency(std::string_view text) {
  const std::string t(tesk_util::text::trim(text));
  if (t == "台湾" || t == "中国台湾") return "中国台湾";
  if (t == "香港" || t == "中国香港") return "中国香港";
  return t;
}

}  // namespace

void paint_volcanoes(ImDrawList& painter, const ViewCtx& view,
                     std::span<const tesk_core::VolcanoNotice> volcanoes, bool volcano_selected,
                     std::size_t selected_index, const LabelInk& ink) {
  if (volcanoes.empty()) return;
  painter.PushClipRect(view.rect.Min, view.rect.Max, true);
  for (std::size_t i = 0; i < volcanoes.size(); ++i) {
    const tesk_core::VolcanoNotice& v = volcanoes[i];
    // Both coordinates must be near zero for a skip: a volcano on the equator at longitude 30 is
    // still drawn. The index i counts skipped entries too, so selected_index refers to the span as
    // passed in.
    if (std::fabs(v.lat) <= 0.01 && std::fabs(v.lon) <= 0.01) continue;
    const auto p = view.project(v.lon, v.lat);
    // The margin keeps a triangle whose centre is just outside the view but whose edge reaches in;
    // the largest one reaches 14 px from its centre.
    if (!p || !inside_grown(view.rect, *p, 20.0f)) continue;
    const bool selected = volcano_selected && i == selected_index;
    const float s = selected ? 14.0f : 10.0f;
    // The tip is s above the point and the base 0.55 s below it. When selected, s is 14: the tip
    // is 14 px up, the base 7.7 px down and its corners about 10 px to each side.
    const ImVec2 tri[3] = {ImVec2(p->x, p->y - s), ImVec2(p->x - 0.72f * s, p->y + 0.55f * s),
                           ImVec2(p->x + 0.72f * s, p->y + 0.55f * s)};
    painter.AddTriangleFilled(tri[0], tri[1], tri[2],
                              selected ? IM_COL32(255, 176, 64, 255) : IM_COL32(249, 115, 22, 255));
    painter.AddPolyline(tri, 3, IM_COL32(51, 26, 0, 255), ImDrawFlags_Closed, selected ? 1.6f : 1.0f);
    if (selected) {
      constexpr float kSize = 12.0f;
      paint_label_text(painter, kSize, ImVec2(p->x + 9.8f, p->y - s - kSize), ink, v.name);
    }
  }
  painter.PopClipRect();
}

// Wind radius in direction theta, in degrees clockwise from north. Each quadrant keeps its own
// radius for 78°, then eases into the next over 12°, so the outline has no step at the border.
// With ne 300 and se 200, theta 84 gives u 0.5 and w 0.5, hence 250. The result is positive as
// soon as one radius is.
double wind_quad_radius(const TyphoonQuadrants& q, double theta) {
  const double radii[4] = {q.ne, q.se, q.sw, q.nw};
  double largest = 0.0;
  for (double r : radii) {
    if (r > largest) largest = r;
  }
  // The clamp lets 360 fall into the last quadrant with t = 90, which blends fully into ne and so
  // equals the value at 0.
  const int quadrant = std::clamp(tesk_util::num::saturating_cast<int>(std::floor(theta / 90.0)), 0, 3);
  const double a = radii[quadrant];
  const double b = radii[(quadrant + 1) % 4];
  // A quadrant without a positive radius borrows the next one's, or else the largest. With just sw
  // set to 150, ne finds neither itself nor se and takes 150.
  if (!(a > 0.0)) return b > 0.0 ? b : largest;
  if (!(b > 0.0)) return a;
  const double t = theta - 90.0 * quadrant;
  if (t <= 78.0) return a;
  const double u = std::clamp((t - 78.0) / 12.0, 0.0, 1.0);
  const double w = (3.0 - 2.0 * u) * u * u;
  return b * w + a * (1.0 - w);
}

void paint_wind_quad(ImDrawList& painter, const ViewCtx& view, const TyphoonQuadrants& q,
                     ImU32 fill, ImU32 outline, double lon, double lat) {
  const auto centre = project_wrapped(view, lon, lat);
  if (!centre) return;
  if (!(q.ne > 0.0 || q.se > 0.0 || q.sw > 0.0 || q.nw > 0.0)) return;
  // The ring is one shape: its points are taken relative to the storm, then
  // the whole ring goes to the storm's world copy. Wrapped point by point, a
  // ring across 180° would tear into both edges of the view.
  const double centre_lon = view.center_lon + wrap_lon(lon - view.center_lon);
  std::vector<ImVec2> ring;
  // Room for 120 directions plus the closing point added before the outline is drawn.
  ring.reserve(121);
  for (int k = 0; k < 120; ++k) {
    const double theta = 3.0 * k;
    const double radius = wind_quad_radius(q, theta);
    if (!(radius > 0.0)) continue;
    // Dividing by the Earth's radius turns kilometres into an angle along the globe; 300 km is
    // about 0.047 radians.
    const LonLat d = destination_point(lon, lat, radius / kEarthRadiusKm, theta);
    // A direction that cannot be placed is left out, and the ring joins its neighbours directly.
    if (const auto p = project_as_given(view, centre_lon + wrap_lon(d.lon - lon), d.lat)) ring.push_back(*p);
  }
  if (ring.size() < 3) return;
  std::vector<ear_clip::P2> pts;
  pts.reserve(ring.size());
  for (const ImVec2& p : ring) pts.push_back({p.x, p.y});
  // Filled without anti-aliasing: the fringes of adjacent triangles would
  // show as seams.
  const ImDrawListFlags flags = painter.Flags;
  painter.Flags &= ~ImDrawListFlags_AntiAliasedFill;
  // The ring can be concave where radii differ strongly, which is why it is cut into ears. The
  // triangle indices fit ring because pts was filled in the same order.
  if (const auto tris = ear_clip::triangulate(pts)) {
    for (const auto& t : *tris) painter.AddTriangleFilled(ring[t[0]], ring[t[1]], ring[t[2]], fill);
  } else {
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
      painter.AddTriangleFilled(*centre, ring[k], ring[k + 1], fill);
    }
  }
  // The draw list is shared with the rest of the map, so its flags must be put back before
  // anything else is drawn.
  painter.Flags = flags;
  // Closed after filling, because triangulation works on the ring without a repeated point.
  ring.push_back(ring.front());
  painter.AddPolyline(ring.data(), static_cast<int>(ring.size()), outline, 0, 1.8f);
}

bool forecast_all_agencies(std::string_view setting) {
  const std::string_view t = tesk_util::text::trim(setting);
  return t.empty() || t == "全部";
}

// Accepts the normalised or the raw agency name, so an agency given as "台湾" matches both the
// setting "中国台湾" and the setting "台湾".
bool agency_matches(std::string_view agency, std::string_view setting) {
  const std::string_view want = tesk_util::text::trim(setting);
  return normalized_agency(agency) == want || agency == want;
}

// The returned hit is the nearest over the whole list of typhoons, or empty if there is no pointer
// or nothing lies within its reach.
std::optional<TyphoonHoverHit> paint_typhoons(ImDrawList& painter, const ViewCtx& view,
                                              std::span<const TyphoonInfo> typhoons,
                                              std::string_view forecast_agency,
                                              std::optional<ImVec2> pointer) {
  if (typhoons.empty()) return std::nullopt;
  painter.PushClipRect(view.rect.Min, view.rect.Max, true);
  const bool all = forecast_all_agencies(forecast_agency);
  // With several agencies drawn at once, the lines are thinner and fainter so that they don't
  // cover each other.
  const float forecast_width = all ? 1.35f : 2.0f;
  const std::uint8_t forecast_alpha = all ? 150 : 210;
  HoverBest best;
  for (const TyphoonInfo& ty : typhoons) {
    const TyphoonTrackPoint* last = ty.points.empty() ? nullptr : &ty.points.back();
    if (last != nullptr) {
      // Painted in the order 7, 10, 12, so that the later, usually smaller areas are not hidden
      // under the wider ones.
      if (last->radius7) {
        paint_wind_quad(painter, view, *last->radius7, IM_COL32(85, 255, 85, 64),
                        IM_COL32(85, 255, 85, 255), last->lon, last->lat);
      }
      if (last->radius10) {
        paint_wind_quad(painter, view, *last->radius10, IM_COL32(255, 221, 68, 72),
                        IM_COL32(255, 221, 68, 255), last->lon, last->lat);
      }
      if (last->radius12) {
        paint_wind_quad(painter, view, *last->radius12, IM_COL32(255, 85, 85, 80),
                        IM_COL32(255, 85, 85, 255), last->lon, last->lat);
      }
    }
    // Each stretch takes the colour of the point it leads to.
    for (std::size_t k = 1; k < ty.points.size(); ++k) {
      const TyphoonTrackPoint& a = ty.points[k - 1];
      const TyphoonTrackPoint& b = ty.points[k];
      paint_geodesic_segment(painter, view, Stroke{2.4f, rgb(tesk_core::typhoon_color_rgb(b.grade, b.power))},
                             a.lon, a.lat, b.lon, b.lat);
    }
    if (last != nullptr) {
      const auto draw_forecast = [&](const tesk_core::TyphoonForecast& f) {
        const Stroke stroke{forecast_width,
                            rgb(tesk_core::typhoon_forecast_agency_rgb(f.agency), forecast_alpha)};
        for (std::size_t k = 1; k < f.points.size(); ++k) {
          paint_geodesic_segment(painter, view, stroke, f.points[k - 1].lon, f.points[k - 1].lat,
                                 f.points[k].lon, f.points[k].lat);
        }
      };
      if (all) {
        int drawn = 0;
        for (const auto& f : last->forecasts) {
          if (drawn >= 5) break;
          // A forecast too short to form a line doesn't use up one of the five places: with 1, 4
          // and 6 points, the second and third are drawn and drawn ends at 2.
          if (f.points.size() < 2) continue;
          draw_forecast(f);
          ++drawn;
        }
      } else {
        for (const auto& f : last->forecasts) {
          // The first match that can form a line is taken; a match with fewer than two points
          // doesn't end the search.
          if (f.points.size() >= 2 && agency_matches(f.agency, forecast_agency)) {
            draw_forecast(f);
            break;
          }
        }
      }
    }
    for (std::size_t k = 0; k < ty.points.size(); ++k) {
      const TyphoonTrackPoint& pt = ty.points[k];
      const auto p = project_wrapped(view, pt.lon, pt.lat);
      // A point that is off the view can't be hovered either, since it is skipped before the
      // offer.
      if (!p || !inside_grown(view.rect, *p, 12.0f)) continue;
      const bool is_last = k + 1 == ty.points.size();
      // The newest point gets no dot, as the current marker drawn below stands for it, but it is
      // still offered for hovering.
      if (!is_last) {
        const float r = dot_radius(tesk_core::typhoon_grade_level(pt.grade, pt.power));
        painter.AddCircleFilled(*p, r, rgb(tesk_core::typhoon_color_rgb(pt.grade, pt.power)));
        painter.AddCircle(*p, r, IM_COL32_WHITE, 0, 1.0f);
      }
      TyphoonHoverHit c;
      c.id = ty.id;
      c.name = ty.name;
      // Point values come first; an empty text or a number that isn't positive falls back to the
      // storm's own value.
      c.grade = pt.grade.empty() ? ty.grade : pt.grade;
      c.power = pt.power > 0 ? pt.power : ty.power;
      c.time = pt.time;
      c.move_direction = pt.move_direction.empty() ? ty.move_direction : pt.move_direction;
      c.wind_speed = pt.wind_speed > 0.0 ? pt.wind_speed : ty.wind_speed;
      c.pressure_hpa = pt.pressure_hpa > 0.0 ? pt.pressure_hpa : ty.pressure_hpa;
      c.move_speed = pt.move_speed > 0.0 ? pt.move_speed : ty.move_speed;
      c.lon = pt.lon;
      c.lat = pt.lat;
      c.is_latest = is_last;
      best.offer(pointer, *p, std::move(c));
    }
    const auto cur = project_wrapped(view, ty.lon, ty.lat);
    if (cur && inside_grown(view.rect, *cur, 80.0f)) {
      painter.AddCircle(*cur, 9.0f, IM_COL32_WHITE, 0, 2.2f);
      painter.AddCircle(*cur, 6.5f, rgb(tesk_core::typhoon_color_rgb(ty.grade, ty.power)), 0, 2.0f);
      TyphoonHoverHit c;
      c.id = ty.id;
      c.name = ty.name;
      // For grade the order is turned round compared with the fields below: the storm's own value
      // wins, matching the marker's colour, and the last point just fills a gap.
      c.grade = (ty.grade.empty() && last != nullptr) ? last->grade : ty.grade;
      c.time = last != nullptr ? last->time : std::string();
      c.move_direction = (last != nullptr && !last->move_direction.empty()) ? last->move_direction
                                                                            : ty.move_direction;
      c.wind_speed = (last != nullptr && last->wind_speed > 0.0) ? last->wind_speed : ty.wind_speed;
      c.pressure_hpa =
          (last != nullptr && last->pressure_hpa > 0.0) ? last->pressure_hpa : ty.pressure_hpa;
      c.move_speed = (last != nullptr && last->move_speed > 0.0) ? last->move_speed : ty.move_speed;
      c.power = ty.power;
      c.lon = ty.lon;
      c.lat = ty.lat;
      c.is_latest = true;
      best.offer(pointer, *cur, std::move(c));
    }
  }
  painter.PopClipRect();
  return best.hit;
}

}  // namespace tesk_map::overlay
