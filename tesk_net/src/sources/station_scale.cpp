// Colours of the public intensity images to instrumental intensities, and the
// small texts the two image services answer with.
//
// Both services draw intensities on the same hue ramp. The fit below maps a
// pixel's hue to its position on the ramp; its digits and branch order are
// kept exactly as fitted, since a change in the last digit moves stations
// across the 0.01 steps of the values shown.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tesk_core/intensity.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/sources/stations.hpp"
#include "tesk_net/time_parse.hpp"

namespace tesk_net::sources::stations {

namespace {

struct ScaleVariant {
  double darkest;       // a pixel whose brightest channel is this or less has no colour
  double red_constant;  // of the pure-red line
  // Whether a position clamped to 0 counts as no reading instead of the bottom of the scale.
  bool zero_is_none;
};

constexpr ScaleVariant kNied{0.05, 1.2236, false};
constexpr ScaleVariant kMsil{0.1, 1.221, true};

// Takes the hue as a fraction h of the full circle, rejects grey, dark and pale pixels, and feeds
// the rest to one of three fits for a position from 0 to 1. With kNied, pure red (255, 0, 0) has h
// = 0 and max = 1, so p = -0.005171 - 0.3282 + 1.2236 = 0.8902, which nied_sample turns into 5.9.
std::optional<double> position_of(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, const ScaleVariant& v) {
  const double r = r8 / 255.0;
  const double g = g8 / 255.0;
  const double b = b8 / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  // Grey has no hue. Leaving here keeps delta from being a zero divisor, and max is then above
  // zero in the saturation test.
  if (delta <= 1e-12) return std::nullopt;
  double hue = 0.0;
  if (max == r) {
    // Adding 6 puts hues on the blue side of red near h = 1; left negative, they would fall into
    // the pure-red branch.
    hue = (g - b) / delta + (g < b ? 6.0 : 0.0);
  } else if (max == g) {
    hue = (b - r) / delta + 2.0;
  } else {
    hue = (r - g) / delta + 4.0;
  }
  const double h = hue / 6.0;
  if (max <= v.darkest) return std::nullopt;
  // Pale colours are refused: with a brightest channel of 255, a lowest of 64 gives 0.749 and
  // fails, while 63 gives 0.753 and passes.
  if (delta / max <= 0.75) return std::nullopt;
  double p = 0.0;
  if (h > 0.1476) {
    p = 280.31 * std::pow(h, 6) - 916.05 * std::pow(h, 5) + 1142.6 * std::pow(h, 4) - 709.95 * std::pow(h, 3) +
        234.65 * std::pow(h, 2) - 40.27 * h + 3.2217;
  } else if (h > 0.001) {
    p = 151.4 * std::pow(h, 4) - 49.32 * std::pow(h, 3) + 6.753 * std::pow(h, 2) - 2.481 * h + 0.9033;
  } else {
    // At the red end the hue stands still and brightness carries the value: the darker the red,
    // the higher p.
    p = -0.005171 * max * max - 0.3282 * max + v.red_constant;
  }
  // The fits can overshoot: with kNied, pure red at max = 0.5 gives 1.058, which is cut to 1.
  p = std::clamp(p, 0.0, 1.0);
  if (v.zero_is_none && p <= 0.0) return std::nullopt;
  return p;
}

// The same number as position 0 gives (10 * 0 - 3), and jma_level puts it at level 0.
constexpr double kNoReading = -3.0;

tesk_core::StationSample base_sample(std::string code, std::string name, double lat, double lon, double value) {
  tesk_core::StationSample s;
  s.code = std::move(code);
  s.name = std::move(name);
  s.lat = lat;
  s.lon = lon;
  s.value = value;
  s.intensity_kind = tesk_core::IntensityKind::Jma;
  s.level = jma_level(value);
  s.intensity_text = tesk_core::intensity::instrumental_display_text(value);
  return s;
}

tesk_core::StationSample nied_sample(const NiedPoint& p, Rgb c) {
  const auto pos = color_to_position(c.r, c.g, c.b);
  const double value = pos ? std::round((10.0 * *pos - 3.0) * 100.0) / 100.0 : kNoReading;
  return base_sample(p.code, p.name.empty() ? p.code : p.name, p.lat, p.lon, value);
}

// Spans -3.0 to 7.0 as nied_sample does, but in steps of 0.1 instead of 0.01, and the code also
// serves as the name.
tesk_core::StationSample snet_sample(const SnetPoint& p, Rgb c) {
  const auto pos = color_to_position_snet(c.r, c.g, c.b);
  if (!pos) return base_sample(p.code, p.code, p.lat, p.lon, kNoReading);
  const double v = 10.0 * *pos - 3.0;
  // The top of the scale is exactly 7.0 ("7", level 9).
  const double value = v >= 7.0 ? 7.0 : std::round(v * 10.0) / 10.0;
  return base_sample(p.code, p.code, p.lat, p.lon, value);
}

// The pixel of the upper tile above the lower one, both at the left edge.
Rgb canvas_pixel(const StationImage& upper, const StationImage& lower, std::uint32_t x, std::uint32_t y) {
  // With an upper tile 256 rows high, y = 300 reads row 44 of the lower tile.
  if (y < upper.height()) return upper.pixel(x, y);
  return lower.pixel(x, y - upper.height());
}

}  // namespace

std::optional<double> color_to_position(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return position_of(r, g, b, kNied);
}

std::optional<double> color_to_position_snet(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return position_of(r, g, b, kMsil);
}

// The level is the number of bounds at or below the value, so a value on a bound takes the higher
// level: 4.5 gives 5, 4.49 gives 4, -3.0 gives 0.
std::uint8_t jma_level(double value) {
  static constexpr double kBounds[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.0, 5.5, 6.0, 6.5};
  std::uint8_t level = 0;
  for (double bound : kBounds) {
    if (value < bound) return level;
    ++level;
  }
  return level;
}

std::vector<tesk_core::StationSample> sample_nied_image(const StationImage& image, std::span<const NiedPoint> points) {
  std::vector<tesk_core::StationSample> samples;
  samples.reserve(points.size());
  for (const NiedPoint& p : points) {
    // Excluded points are left out, so there can be fewer samples than points; a point off the
    // image still yields one.
    if (p.excluded) continue;
    samples.push_back(nied_sample(p, image.pixel(p.x, p.y)));
  }
  return samples;
}

std::vector<tesk_core::StationSample> sample_snet_canvas(const StationImage& upper, const StationImage& lower,
                                                         std::span<const SnetPoint> points) {
  std::vector<tesk_core::StationSample> samples;
  samples.reserve(points.size());
  for (const SnetPoint& p : points) samples.push_back(snet_sample(p, canvas_pixel(upper, lower, p.x, p.y)));
  return samples;
}

std::optional<std::string> nied_time_from_json(std::string_view body) {
  const auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("latest_time");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string digits;
  for (char c : it->get_ref<const std::string&>()) {
    if (c >= '0' && c <= '9') digits.push_back(c);
    // Separators are skipped and digits past the fourteenth ignored: "2024/01/02 03:04:05" becomes
    // "20240102030405". Whether that is a real date is left to nied_time_ms.
    if (digits.size() == 14) return digits;
  }
  return std::nullopt;
}

std::optional<std::int64_t> nied_time_ms(std::string_view time) {
  // The monitor writes Japan Standard Time (UTC+9, no daylight saving) and
  // says so nowhere in the text.
  constexpr std::int64_t kJstOffsetS = 9 * 3600;
  if (time.size() != 14 || !std::all_of(time.begin(), time.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(time[i] - '0');
    return v;
  };
  const unsigned y = field(0, 4);
  const unsigned mo = field(4, 2);
  const unsigned d = field(6, 2);
  const unsigned h = field(8, 2);
  const unsigned mi = field(10, 2);
  const unsigned s = field(12, 2);
  if (!time_parse::is_valid_date(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::int64_t days = time_parse::days_from_civil(y, mo, d);
  // At 09:00:00 the offset cancels out (9 * 3600 - 32400 = 0); earlier hours fall on the previous
  // UTC day.
  return (days * 86'400 + h * 3'600 + mi * 60 + s - kJstOffsetS) * 1'000;
}

std::optional<std::string> snet_time_from_json(std::string_view body) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  const auto doc = json::parse(body);
  if (!doc || !doc->is_array() || doc->empty()) return std::nullopt;
  const auto& last = doc->back();
  if (!last.is_object()) return std::nullopt;
  const auto it = last.find("validtime");
  if (it == last.end() || !it->is_string()) return std::nullopt;
  const auto& time = it->get_ref<const std::string&>();
  if (time.size() < 12) return std::nullopt;
  // Copied out, since the reference points into doc, which ends with this call.
  return time;
}

// The first eight digits name the folder: "20240102030405" is looked up under 20240102. The time
// stays as the service wrote it, without conversion to UTC.
std::string nied_image_url(std::string_view base, std::string_view time) {
  const std::string_view date = time.substr(0, 8);
  return fmt::format("{}/data/map_img/RealTimeImg/jma_s/{}/{}.jma_s.gif", base, date, time);
}

// sample_snet_tiles asks for both rows, and canvas_pixel stacks 11 above 12, so the flag must keep
// this meaning.
std::string snet_tile_url(std::string_view base, std::string_view time, bool upper) {
  return fmt::format("{}/data/tiles/smoni/tileimage/{}/{}/5/28/{}.png", base, time, time, upper ? 11 : 12);
}

}  // namespace tesk_net::sources::stations
