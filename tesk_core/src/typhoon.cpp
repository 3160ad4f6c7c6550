#include "tesk_core/typhoon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "tesk_util/geo.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_core {
namespace {

std::string without_brackets(std::string_view grade) {
  std::string out;
  out.reserve(grade.size());
  std::size_t pos = 0;
  while (pos < grade.size()) {
    const std::size_t start = pos;
    const char32_t cp = tesk_util::text::decode_next(grade, pos);
    if (cp == U'(' || cp == U')' || cp == U'（' || cp == U'）') continue;
    out.append(grade.substr(start, pos - start));
  }
  return out;
}

constexpr std::array<Rgb, 6> kGradeColours = {{
    {204, 0, 204}, {255, 0, 102}, {255, 68, 0}, {255, 136, 0}, {255, 204, 0}, {51, 153, 255},
}};

// Largest radius of a quadrant set, NaN radii passed over; never below 0.
double largest_radius(const std::optional<TyphoonQuadrants>& q) {
  if (!q) return 0.0;
  double best = 0.0;
  for (double r : {q->ne, q->se, q->sw, q->nw}) {
    if (r > best) best = r;  // false for NaN
  }
  return best;
}

constexpr double kDefaultFocusRadiusKm = 250.0;

}  // namespace

std::uint8_t typhoon_grade_level(std::string_view grade, std::int32_t power) {
  const std::string g = without_brackets(grade);
  // Longest names first: "超强台风" also contains "强台风" and "台风".
  constexpr std::array<std::string_view, 6> kNames = {
      "超强台风", "强台风", "台风", "强热带风暴", "热带风暴", "热带低压",
  };
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (g.find(kNames[i]) != std::string::npos) return static_cast<std::uint8_t>(i);
  }
  if (power > 15) return 0;
  if (power > 13) return 1;
  if (power > 11) return 2;
  if (power > 9) return 3;
  if (power >= 8) return 4;
  return 5;
}

Rgb typhoon_color_rgb(std::string_view grade, std::int32_t power) {
  return kGradeColours[typhoon_grade_level(grade, power)];
}

Rgb typhoon_forecast_agency_rgb(std::string_view agency) {
  const std::string_view a = tesk_util::text::trim(agency);
  if (a == "台湾" || a == "中国台湾") return {0, 170, 255};
  if (a == "香港" || a == "中国香港") return {255, 221, 0};
  if (a == "日本") return {255, 102, 0};
  if (a == "美国") return {68, 221, 68};
  return {204, 0, 204};
}

std::string typhoon_data_fingerprint(std::span<const TyphoonInfo> typhoons) {
  using tesk_util::num::shortest;
  std::vector<std::string> parts;
  parts.reserve(typhoons.size());
  for (const TyphoonInfo& t : typhoons) {
    std::string part = t.id + "|" + std::to_string(t.points.size()) + "|";
    if (!t.points.empty()) {
      const TyphoonTrackPoint& p = t.points.back();
      part += p.time + "|" + shortest(p.lon) + "|" + shortest(p.lat) + "|" + std::to_string(p.power) +
              "|" + p.grade;
    } else {
      part += "|" + shortest(t.lon) + "|" + shortest(t.lat) + "|" + std::to_string(t.power) + "|" +
              t.grade;
    }
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ';';
    out += parts[i];
  }
  return out;
}

namespace {

// A typhoon framed, with the wind radius of its latest track point.
struct Framed {
  double lon;
  double lat;
  double wind_km;
};

// Where to cut the circle of longitudes so that the typhoons lie together:
// the eastern end of the widest empty arc between them. Longitudes below the
// cut count 360° more. When that arc holds 180° (the typhoons lie on one
// side of it) the cut is the westernmost longitude and nothing moves, so the
// mean is the plain one.
double longitude_cut(const std::vector<Framed>& framed) {
  std::vector<double> lons;
  lons.reserve(framed.size());
  for (const Framed& f : framed) lons.push_back(f.lon);
  std::sort(lons.begin(), lons.end());
  double cut = lons.front();
  double widest = lons.front() + 360.0 - lons.back();
  for (std::size_t i = 1; i < lons.size(); ++i) {
    if (lons[i] - lons[i - 1] > widest) {
      widest = lons[i] - lons[i - 1];
      cut = lons[i];
    }
  }
  return cut;
}

}  // namespace

std::optional<TyphoonFocus> typhoon_focus_lonlat_radius(std::span<const TyphoonInfo> typhoons) {
  std::vector<Framed> framed;
  double lat_sum = 0.0;
  for (const TyphoonInfo& t : typhoons) {
    // A NaN or infinite coordinate would spoil the mean of every typhoon.
    if (!std::isfinite(t.lat) || !std::isfinite(t.lon) || !has_position(t.lat, t.lon)) continue;
    lat_sum += t.lat;
    double wind = 0.0;
    if (!t.points.empty()) {
      const TyphoonTrackPoint& last = t.points.back();
      wind = std::max({largest_radius(last.radius7), largest_radius(last.radius10), largest_radius(last.radius12)});
    }
    framed.push_back({t.lon, t.lat, wind});
  }
  if (framed.empty()) return std::nullopt;
  const auto n = static_cast<double>(framed.size());
  // The longitudes are averaged on the shorter side of the globe: typhoons
  // at 179°E and 179°W lie 2° apart around 180°, not 358° apart around 0°.
  const double cut = longitude_cut(framed);
  double lon_sum = 0.0;
  for (const Framed& f : framed) lon_sum += f.lon < cut ? f.lon + 360.0 : f.lon;
  const double lon = tesk_util::wrap_lon(lon_sum / n);
  const double lat = lat_sum / n;
  double wind = 0.0;
  double reach = 0.0;
  for (const Framed& f : framed) {
    wind = std::max(wind, f.wind_km);
    // The frame is centred on the mean: typhoons far apart lie far from it,
    // and each must stay in view with its wind circle.
    reach = std::max(reach, tesk_util::haversine_km(lon, lat, f.lon, f.lat) + f.wind_km);
  }
  return TyphoonFocus{lon, lat, std::max(wind > 0.0 ? wind : kDefaultFocusRadiusKm, reach)};
}

std::optional<TyphoonQuadrants> TyphoonQuadrants::from_pipe(std::string_view text) {
  const std::string_view t = tesk_util::text::trim(text);
  if (t.empty()) return std::nullopt;
  if (t.find('|') == std::string_view::npos) {
    const auto v = tesk_util::num::parse_decimal(t);
    // An infinite radius (also "1e400") would frame and draw an endless circle.
    if (!v || !(*v > 0.0) || std::isinf(*v)) return std::nullopt;
    return TyphoonQuadrants{*v, *v, *v, *v};
  }
  std::array<double, 4> values{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < values.size() && start <= t.size(); ++i) {
    std::size_t bar = t.find('|', start);
    if (bar == std::string_view::npos) bar = t.size();
    const auto v = tesk_util::num::parse_decimal(tesk_util::text::trim(t.substr(start, bar - start)));
    double value = v.value_or(0.0);
    if (value < 0.0) value = 0.0;  // NaN stays NaN and spoils the sum below
    // So does an infinite radius: the set is garbage, not an endless circle.
    if (std::isinf(value)) value = std::numeric_limits<double>::quiet_NaN();
    values[i] = value;
    start = bar + 1;
  }
  const double sum = values[0] + values[1] + values[2] + values[3];
  if (!(sum > 0.0)) return std::nullopt;
  return TyphoonQuadrants{values[0], values[1], values[2], values[3]};
}

}  // namespace tesk_core
