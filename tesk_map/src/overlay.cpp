/*
 * Paints the earthquake layer over the map: warning epicentres with their numbers and labels, wave
 * circles, past records, the home marker and line segments. Positions go through ViewCtx::project,
 * and what has no screen point is left out; most markers are also dropped beyond a margin around
 * the view. Icons are drawn as textures when loaded and as plain shapes otherwise. Painting order
 * is stacking order, so halos come before their strokes and numbers after the markers. The one
 * piece of state kept between calls is the flag that limits the straight-line warning to one log
 * entry.
 */
#include "tesk_map/overlay.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "map_log.hpp"
#include "screen_rect.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_map/geo.hpp"
#include "tesk_util/num.hpp"

namespace tesk_map::overlay {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;

// The margins are how far outside the view rectangle a marker's centre may lie and still be
// painted, so that one at the edge slides out instead of vanishing while part of it shows.
constexpr float kEewMargin = 28.0f;
constexpr float kEewNumberSize = 16.0f;
constexpr float kEewLabelSize = 13.0f;
constexpr float kRecordMargin = 24.0f;
constexpr float kHomeMargin = 20.0f;

std::atomic<bool> g_straight_line_warned{false};

// Replaces the alpha of the source colour instead of multiplying it. Zero alpha gives the all-zero
// colour.
ImU32 with_alpha(ImU32 rgb_source, std::uint8_t alpha) {
  if (alpha == 0) return IM_COL32(0, 0, 0, 0);
  return (rgb_source & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

std::uint8_t faded_alpha(double base, double fade) {
  return tesk_util::num::saturating_cast<std::uint8_t>(std::clamp(base * fade, 0.0, 255.0));
}


// The flat map's circle of `km` around a point at `lat`, in points.
float flat_radius_px(const ViewCtx& view, double lat, double km) {
  // Ground metres per point at this latitude: the equator's length times cos(lat), over the
  // world's width in points. At latitude 60 the cosine is 0.5, so the same km covers twice as many
  // points as at the equator. The radius is at least 3 points, also for a NaN km.
  const double m_per_px = 2.0 * kPi * kEarthRadiusKm * 1000.0 *
                          std::cos(std::clamp(lat, -kFlatLatLimit, kFlatLatLimit) * kDegToRad) /
                          projection::world_size(view.zoom);
  if (!(m_per_px > 1e-9)) return 3.0f;
  return static_cast<float>(std::fmax(km * 1000.0 / m_per_px, 3.0));
}

// Larger circles take a finer angular step, so their straight pieces stay short on screen: 100 km
// gets 4, 500 km gets 3 and 1500 km gets 2.
int ring_step_deg(double km) { return km < 200.0 ? 4 : (km < 1500.0 ? 3 : 2); }

}  // namespace

void paint_label_text(ImDrawList& painter, float size, ImVec2 pos, const LabelInk& ink, std::string_view text) {
  // The glyph source is told of the text before any of it is drawn.
  if (ink.glyphs != nullptr) ink.glyphs->need(text);
  const char* b = text.data();
  const char* e = b + text.size();
  if ((ink.halo & IM_COL32_A_MASK) != 0) {
    // The halo is the same text drawn four times, one point off in each direction, and it must
    // come before the text proper to lie underneath.
    for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)}) {
      painter.AddText(ImGui::GetFont(), size, ImVec2(pos.x + d.x, pos.y + d.y), ink.halo, b, e);
    }
  }
  painter.AddText(ImGui::GetFont(), size, pos, ink.text, b, e);
}

LabelInk label_ink(Rgba map_bg) {
  // On a dark ground the defaults of LabelInk stand.
  if (!is_light_ground(map_bg)) return {};
  // The light theme's text colour: 10:1 on its sea, 12:1 on its land.
  return {IM_COL32(31, 41, 55, 255), IM_COL32(255, 255, 255, 170)};
}

// Markers blink only while at least one real report is listed; with pseudo reports alone, or
// without a valid time, they stay on. The phase flips every 500 ms: 1000 gives 2, on, and 1500
// gives 3, off. It depends on the time alone, so all markers given the same time blink together.
bool blink_phase(std::span<const tesk_core::EewReport> wave_eews, std::int64_t now_ms) {
  if (now_ms <= 0) return true;
  const bool any_real = std::any_of(wave_eews.begin(), wave_eews.end(),
                                    [](const auto& r) { return !tesk_core::is_pseudo_report(r); });
  if (!any_real) return true;
  return (now_ms / 500) % 2 == 0;
}

double elapsed_since_origin_s(std::int64_t now_ms, std::int64_t origin_ms) {
  // An unset time on either side counts as no time elapsed, and so does an origin still in the
  // future, through the max below.
  if (now_ms <= 0 || origin_ms <= 0) return 0.0;
  // Both positive, so the difference cannot overflow.
  return std::max(static_cast<double>(now_ms - origin_ms) / 1000.0, 0.0);
}

// Surface radii of the P and S fronts. A travel-time engine answers both, its flag being false for
// P and true for S. Without one, the wave is taken to run straight from the source at constant
// speed, and the radius is the level side of a right triangle whose hypotenuse is the distance run
// and whose upright side is the depth.
WaveRadii wave_radii_km(const tesk_travel::TravelEngine* travel, double depth_km,
                        double elapsed_s) {
  if (travel != nullptr) {
    return {travel->surface_distance_for_elapsed(false, depth_km, elapsed_s),
            travel->surface_distance_for_elapsed(true, depth_km, elapsed_s)};
  }
  // The exchange returns the old value, so just one caller logs even when several threads arrive
  // together.
  if (!g_straight_line_warned.exchange(true)) {
    log::target(log::kOverlay)->warn("无走时表，波圈使用直线速度兜底");
  }
  // A negative or NaN depth counts as the surface.
  const double d = std::fmax(depth_km, 0.0);
  const double p_reach = tesk_travel::kLinearP_km_s * elapsed_s;
  const double s_reach = tesk_travel::kLinearS_km_s * elapsed_s;
  WaveRadii r;
  // A front that has not yet risen to the surface has radius 0, which also keeps the root from
  // going negative. With a depth of 30 km and 50 km run, the radius is sqrt(2500 - 900) = 40 km. A
  // NaN elapsed time passes through as NaN, and paint_wave_overlay then draws no circles.
  r.p_km = p_reach <= d ? 0.0 : std::sqrt(p_reach * p_reach - d * d);
  r.s_km = d >= s_reach ? 0.0 : std::sqrt(s_reach * s_reach - d * d);
  return r;
}

double fade_reach_km(double magnitude) {
  // The built-in ladder alone: the configured rows do not shape the circles.
  return tesk_core::max_s_spread_km({}, magnitude);
}

float record_marker_size(double magnitude, bool focused) {
  // Magnitude 5 gives 28 points. The lower limit holds below about 0.6 and the upper above about
  // 9.4. Focus is applied after the clamp, so a focused marker can reach 47 points.
  float s = static_cast<float>(std::clamp(magnitude * 3.2 + 12.0, 14.0, 42.0));
  // A NaN magnitude has no size of its own: the smallest marker.
  if (std::isnan(s)) s = 14.0f;
  return focused ? s * 1.12f : s;
}

ImRect eew_number_box(ImVec2 marker, std::string_view number) {
  // Anchored at its left-centre, level with the marker rather than above it:
  // the focused warning's label ends 20 points above the marker, and a
  // 16-point number centred 18 points up would cover its first letters.
  // Level, it clears both the label and the 26-point cross.
  const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(kEewNumberSize, FLT_MAX, 0.0f, number.data(),
                                                      number.data() + number.size());
  const ImVec2 min(marker.x + 14.0f, marker.y - size.y * 0.5f);
  return {min, ImVec2(min.x + size.x, min.y + size.y)};
}

ImRect eew_label_box(ImVec2 marker, std::string_view label) {
  // Anchored at its left-bottom corner.
  const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(kEewLabelSize, FLT_MAX, 0.0f, label.data(),
                                                      label.data() + label.size());
  const ImVec2 max_y(marker.x + 12.0f, marker.y - 20.0f);
  return {ImVec2(max_y.x, max_y.y - size.y), ImVec2(max_y.x + size.x, max_y.y)};
}

namespace {

// Where a listed warning's marker lands on screen; none when it is not drawn.
std::optional<ImVec2> eew_marker_at(const ViewCtx& view, const tesk_core::EewReport& r) {
  // Painting and number layout both ask this one function, so a number is never laid out for a
  // marker that was culled.
  if (!has_position(r.lon, r.lat)) return std::nullopt;
  const auto p = view.project(r.lon, r.lat);
  if (!p || !inside_grown(view.rect, *p, kEewMargin)) return std::nullopt;
  return p;
}

// The area the textured cross covers (26 points square).
ImRect eew_cross_box(ImVec2 at) { return {ImVec2(at.x - 13.0f, at.y - 13.0f), ImVec2(at.x + 13.0f, at.y + 13.0f)}; }

}  // namespace

// Gives each visible numbered marker a label, then joins labels that would collide into one that
// lists all their numbers. The two spans run in parallel, numbers[i] belonging to reports[i];
// entries past the shorter one are ignored, and a number of 0 means no label.
std::vector<EewNumberLabel> eew_number_labels(const ViewCtx& view, std::span<const tesk_core::EewReport> reports,
                                              std::span<const std::size_t> numbers) {
  struct Group {
    std::vector<std::size_t> numbers;
    std::vector<ImVec2> markers;
    std::string text;
    ImRect box;
  };
  const auto lay_out = [](Group& g) {
    // Sorting comes first because unique drops only neighbouring repeats: 3, 1, 3 becomes 1, 3 and
    // the text "1·3".
    std::ranges::sort(g.numbers);
    // Two reports of one quake carry its card's one number.
    const auto repeated = std::ranges::unique(g.numbers);
    g.numbers.erase(repeated.begin(), repeated.end());
    g.text.clear();
    for (const std::size_t n : g.numbers) g.text += fmt::format("{}{}", g.text.empty() ? "" : "·", n);
    // Right of every marker it names, level with their middle: no cross of
    // its own covers it.
    ImVec2 at(-FLT_MAX, 0.0f);
    // The largest x and the mean y: markers at (100, 40) and (130, 60) anchor the label at (130,
    // 50), and eew_number_box starts it at x = 144, one point clear of a cross that reaches 13 to
    // the right.
    for (const ImVec2& m : g.markers) {
      at.x = std::fmax(at.x, m.x);
      at.y += m.y / static_cast<float>(g.markers.size());
    }
    g.box = eew_number_box(at, g.text);
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < reports.size() && i < numbers.size(); ++i) {
    if (numbers[i] == 0) continue;
    if (const auto at = eew_marker_at(view, reports[i])) {
      groups.push_back({{numbers[i]}, {*at}, {}, {}});
      lay_out(groups.back());
    }
  }
  // Two groups whose labels meet, or where one's label lies on the other's
  // marker, become one; a grown label may meet another, so until none do.
  // A screenful of warnings is a dozen markers at most.
  const auto clash = [](const Group& a, const Group& b) {
    if (a.box.Overlaps(b.box)) return true;
    for (const ImVec2& m : b.markers) {
      if (a.box.Overlaps(eew_cross_box(m))) return true;
    }
    for (const ImVec2& m : a.markers) {
      if (b.box.Overlaps(eew_cross_box(m))) return true;
    }
    return false;
  };
  // Each pass joins at most one pair and starts over, since the new label has moved and the erase
  // has shifted the indices. Every join leaves one group fewer, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t a = 0; a < groups.size() && !merged; ++a) {
      for (std::size_t b = a + 1; b < groups.size() && !merged; ++b) {
        if (!clash(groups[a], groups[b])) continue;
        groups[a].numbers.insert(groups[a].numbers.end(), groups[b].numbers.begin(), groups[b].numbers.end());
        groups[a].markers.insert(groups[a].markers.end(), groups[b].markers.begin(), groups[b].markers.end());
        lay_out(groups[a]);
        // b is always greater than a, so the erase does not move the group just grown.
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
      }
    }
  }
  std::vector<EewNumberLabel> out;
  out.reserve(groups.size());
  for (Group& g : groups) out.push_back({std::move(g.text), g.box});
  return out;
}

// The markers are painted in list order, later reports over earlier ones. In the off phase neither
// crosses, labels nor numbers appear.
void paint_eew_markers(ImDrawList& painter, const ViewCtx& view,
                       std::span<const tesk_core::EewReport> reports, std::span<const std::size_t> numbers,
                       std::optional<FocusKey> focus, const Icons* icons, bool blink_on,
                       const LabelInk& ink) {
  if (reports.empty()) return;
  for (const auto& r : reports) {
    const auto p = eew_marker_at(view, r);
    if (!p) continue;
    const bool focused = focus && focus->matches(r);
    paint_epicenter_marker(painter, view, icons, r, focused, blink_on, p->x, p->y, ink);
  }
  // The numbers over every marker, so no cross hides one.
  if (!blink_on) return;
  for (const EewNumberLabel& label : eew_number_labels(view, reports, numbers)) {
    paint_label_text(painter, kEewNumberSize, label.box.Min, ink, label.text);
  }
}

// Always in focus and never blinking, with no margin test: whatever projects is painted.
void paint_marker_only(ImDrawList& painter, const ViewCtx& view,
                       const tesk_core::EewReport& report, const Icons* icons, const LabelInk& ink) {
  if (!has_position(report.lon, report.lat)) return;
  const auto p = view.project(report.lon, report.lat);
  if (!p) return;
  paint_epicenter_marker(painter, view, icons, report, true, true, p->x, p->y, ink);
}

void paint_wave_overlay(ImDrawList& painter, const ViewCtx& view,
                        const tesk_core::EewReport* report,
                        const tesk_travel::TravelEngine* travel, const Icons* icons, bool focused,
                        double elapsed_s, bool blink_on, const LabelInk& ink) {
  if (report == nullptr || !has_position(report->lon, report->lat)) return;
  const auto center = view.project(report->lon, report->lat);
  // Without a centre on screen coordinates the circles are left out too, even if part of a ring
  // would fall inside the view.
  if (!center) return;

  const double reach = fade_reach_km(report->magnitude);
  const WaveRadii radii = wave_radii_km(travel, report->depth_km, elapsed_s);
  const double p_km = radii.p_km;
  const double s_km = radii.s_km;
  // Once the S front passes the reach for this magnitude, both rings go and the marker alone
  // remains. The NaN tests also keep an undefined radius or magnitude away from the drawing calls.
  const bool circles = !std::isnan(p_km) && !std::isnan(s_km) && !std::isnan(reach) && reach > s_km;
  if (circles) {
    // Opacity falls as the S front nears its reach: 1.0 at the start, 0.825 halfway and close to
    // 0.65 just before the rings vanish.
    const double fade = 0.65 + 0.35 * (1.0 - std::fmin(std::fmax(s_km / reach, 0.0), 1.0));
    const Stroke p_stroke{focused ? 3.2f : 2.4f,
                          with_alpha(IM_COL32_WHITE, faded_alpha(focused ? 255.0 : 170.0, fade))};
    const tesk_core::Rgb rgb = tesk_core::palette::color_for(report->intensity_kind, report->level);
    const Stroke s_stroke{focused ? 4.0f : 3.0f,
                          with_alpha(IM_COL32(rgb.r, rgb.g, rgb.b, 255),
                                     faded_alpha(focused ? 255.0 : 180.0, fade))};
    // Before the S front has surfaced its radius is 0, which flat_radius_px would still turn into
    // a ring of 3 points.
    const bool draw_s = s_km > 0.5;
    if (view.projection == ProjectionMode::Flat) {
      // Rings with a radius of three times the view's longer side or more are skipped: in a view
      // of 1000 by 600 points that is from 3000 up.
      const float limit = 3.0f * std::fmax(view.rect.GetWidth(), view.rect.GetHeight());
      const float rp = flat_radius_px(view, report->lat, p_km);
      if (rp < limit) painter.AddCircle(*center, rp, p_stroke.color, 0, p_stroke.width);
      if (draw_s) {
        const float rs = flat_radius_px(view, report->lat, s_km);
        if (rs < limit) painter.AddCircle(*center, rs, s_stroke.color, 0, s_stroke.width);
      }
    } else if (view.camera) {
      // On the globe the ring is projected point by point and comes back as separate runs, each
      // stroked by itself so that no line joins one run to the next.
      const auto p_runs = globe::project_polyline_km(*view.camera, view.rect, report->lon,
                                                     report->lat, p_km, ring_step_deg(p_km));
      stroke_polyline(painter, p_runs, p_stroke);
      if (draw_s) {
        const auto s_runs = globe::project_polyline_km(*view.camera, view.rect, report->lon,
                                                       report->lat, s_km, ring_step_deg(s_km));
        stroke_polyline(painter, s_runs, s_stroke);
      }
    }
  }
  paint_epicenter_marker(painter, view, icons, *report, focused, blink_on, center->x, center->y, ink);
}

// Draws the cross texture if there is one, else an X built from lines, and adds the label when
// focused. The off phase of the blink hides the label along with the mark.
void paint_epicenter_marker(ImDrawList& painter, const ViewCtx& view, const Icons* icons,
                            const tesk_core::EewReport& report, bool focused, bool blink_on,
                            float x, float y, const LabelInk& ink) {
  if (!blink_on) return;
  if (icons != nullptr && icons->cross) {
    paint_tex(painter, view, icons->cross->id(), IM_COL32_WHITE, report.lon, report.lat, x, y,
              26.0f);
  } else {
    // The halo is 0.3 points wider than the red stroke, which leaves a rim of 0.15 on each side.
    const Stroke halo{5.05f, kHaloWhite};
    const Stroke red{4.75f, kMarkerRed};
    bool drawn = false;
    // The arms are laid out on the globe's surface so the X tilts with it. delta is 14 points
    // turned into an angle in radians: at 7 points per degree that is 2 degrees. The lower bound
    // on px_per_deg prevents a division by zero.
    if (view.projection == ProjectionMode::Globe && view.camera) {
      const double delta =
          (14.0 / std::fmax(view.camera->px_per_deg, 1e-6)) * kKmPerDegree / kEarthRadiusKm;
      const auto arm = [&](double bearing) {
        const LonLat e = destination_point(report.lon, report.lat, delta, bearing);
        return view.project(e.lon, e.lat);
      };
      const auto a1 = arm(45.0);
      const auto a2 = arm(225.0);
      const auto b1 = arm(135.0);
      const auto b2 = arm(315.0);
      // All four ends must project; near the horizon one may not, and the screen-aligned X below
      // is drawn instead.
      if (a1 && a2 && b1 && b2) {
        // Both halo strokes go down before either red one, otherwise the second halo would cut
        // across the first red arm.
        for (const Stroke& s : {halo, red}) {
          painter.AddLine(*a1, *a2, s.color, s.width);
          painter.AddLine(*b1, *b2, s.color, s.width);
        }
        drawn = true;
      }
    }
    if (!drawn) {
      for (const Stroke& s : {halo, red}) {
        painter.AddLine(ImVec2(x - 7.0f, y - 7.0f), ImVec2(x + 7.0f, y + 7.0f), s.color, s.width);
        painter.AddLine(ImVec2(x + 7.0f, y - 7.0f), ImVec2(x - 7.0f, y + 7.0f), s.color, s.width);
      }
    }
  }
  if (focused) {
    const std::string label = fmt::format("{} {}", report.magnitude_label(), report.place);
    paint_label_text(painter, kEewLabelSize, eew_label_box(ImVec2(x, y), label).Min, ink, label);
  }
}

void paint_records(ImDrawList& painter, const ViewCtx& view,
                   std::span<const tesk_core::EqRecord> records,
                   std::optional<std::string_view> highlight_place, const Icons* icons) {
  // Last to first: the newest, first in the list, ends on top.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto& r = *it;
    // Records without a known hypocentre have no place on the map and are skipped, whatever
    // coordinates they carry.
    if (r.hypocenter_unknown || !has_position(r.lon, r.lat)) continue;
    const auto p = view.project(r.lon, r.lat);
    if (!p || !inside_grown(view.rect, *p, kRecordMargin)) continue;
    // Focus goes by place name, so all records sharing the highlighted name are enlarged.
    const bool focused = highlight_place && *highlight_place == r.place;
    paint_record_marker(painter, view, icons, focused, r.lon, r.lat, p->x, p->y, r.magnitude);
  }
}

void paint_record_marker(ImDrawList& painter, const ViewCtx& view, const Icons* icons,
                         bool focused, double lon, double lat, float x, float y,
                         double magnitude) {
  const float s = record_marker_size(magnitude, focused);
  if (icons != nullptr && icons->red) {
    paint_tex(painter, view, icons->red->id(),
              focused ? IM_COL32_WHITE : IM_COL32(255, 255, 255, 220), lon, lat, x, y, s);
    return;
  }
  const ImVec2 c(x, y);
  // The disc's radius is 0.35 of the marker size, 9.8 points for a size of 28; the outline follows
  // the same radius.
  painter.AddCircleFilled(c, 0.35f * s, kMarkerRed);
  if (focused) {
    painter.AddCircle(c, 0.35f * s, IM_COL32_WHITE, 0, 1.6f);
  } else {
    painter.AddCircle(c, 0.35f * s, IM_COL32(255, 255, 255, 160), 0, 1.0f);
  }
}

void paint_home(ImDrawList& painter, const ViewCtx& view, const Icons* icons, double lon,
                double lat) {
  const auto p = view.project(lon, lat);
  if (!p || !inside_grown(view.rect, *p, kHomeMargin)) return;
  if (icons != nullptr && icons->green) {
    paint_tex(painter, view, icons->green->id(), IM_COL32_WHITE, lon, lat, p->x, p->y, 24.0f);
    return;
  }
  // The wider white ring lies beneath the green one and shows as a rim on both sides of it.
  painter.AddCircle(*p, 7.0f, IM_COL32_WHITE, 0, 3.0f);
  painter.AddCircle(*p, 7.0f, kHomeGreen, 0, 1.8f);
}

// Flat maps place an upright square at x, y and ignore lon and lat. Otherwise the square is laid
// on the surface at lon, lat and x, y go unused, so callers must pass both in agreement.
void paint_tex(ImDrawList& painter, const ViewCtx& view, ImTextureID texture, ImU32 tint,
               double lon, double lat, float x, float y, float size) {
  if (view.projection == ProjectionMode::Flat) {
    const float h = size * 0.5f;
    painter.AddImage(texture, ImVec2(x - h, y - h), ImVec2(x + h, y + h), ImVec2(0, 0),
                     ImVec2(1, 1), tint);
    return;
  }
  // If the surface square cannot be projected, nothing is drawn.
  const auto sq = view.project_surface_square(lon, lat, size);
  if (!sq) return;
  // The texture corners run from top left through top right and bottom right to bottom left, and
  // the four projected points must come in that same order or the icon is flipped or twisted.
  painter.AddImageQuad(texture, (*sq)[0], (*sq)[1], (*sq)[2], (*sq)[3], ImVec2(0, 0),
                       ImVec2(1, 0), ImVec2(1, 1), ImVec2(0, 1), tint);
}

void stroke_polyline(ImDrawList& painter, std::span<const std::vector<ImVec2>> runs,
                     Stroke stroke) {
  // Written as a negated comparison so that a NaN width is rejected as well.
  if (!(stroke.width > 0.0f) || (stroke.color & IM_COL32_A_MASK) == 0) return;
  for (const auto& run : runs) {
    if (run.size() < 2) continue;
    painter.AddPolyline(run.data(), static_cast<int>(run.size()), stroke.color, 0, stroke.width);
  }
}

// Samples nine points evenly between the ends, stepping longitude and latitude linearly, and draws
// them as one or more polylines.
void paint_geodesic_segment(ImDrawList& painter, const ViewCtx& view, Stroke stroke, double lon1,
                            double lat1, double lon2, double lat2) {
  if (!(stroke.width > 0.0f)) return;
  // Brings a longitude to its copy nearest the view's centre, so the segment is drawn on the part
  // of the map in view.
  const auto in_window = [&](double lon) {
    return view.center_lon + wrap_lon(lon - view.center_lon);
  };
  const double a = in_window(lon1);
  // Wrapping the difference takes the short way round: from 170 to -170 the step is 20 degrees and
  // not -340.
  const double d = wrap_lon(in_window(lon2) - a);
  std::vector<ImVec2> run;
  const auto flush = [&] {
    if (run.size() >= 2) {
      painter.AddPolyline(run.data(), static_cast<int>(run.size()), stroke.color, 0, stroke.width);
    }
    run.clear();
  };
  for (int i = 0; i <= 8; ++i) {
    const double t = i / 8.0;
    const auto p = view.project(in_window(a + t * d), lat1 + t * (lat2 - lat1));
    // A sample that does not project is skipped without ending the run; its neighbours are joined
    // if they lie close enough on screen.
    if (!p) continue;
    if (!run.empty()) {
      const float dx = p->x - run.back().x;
      const float dy = p->y - run.back().y;
      // The limit is 180 points squared. A longer jump means the samples fell on opposite edges of
      // the map, and splitting there avoids a line across the whole view.
      if (dx * dx + dy * dy > 32400.0f) flush();
    }
    run.push_back(*p);
  }
  // Draws what is left after the last sample; a run of a single point is dropped.
  flush();
}

// Lets the next call of wave_radii_km without an engine log its warning again.
void reset_straight_line_warning_for_tests() { g_straight_line_warned.store(false); }

}  // namespace tesk_map::overlay
