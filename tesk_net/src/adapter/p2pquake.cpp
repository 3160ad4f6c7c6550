#include "tesk_net/adapter/p2pquake.hpp"

#include <algorithm>
#include <array>

#include "adapter/common.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using tesk_core::IntensityKind;

// Earthquake information (seismic intensity) in P2PQuake's code table.
constexpr std::int64_t kEarthquakeCode = 551;
// P2PQuake writes -200 for a missing position and -1 for a missing magnitude.
constexpr double kMissingCoordinate = -200.0;
constexpr double kMissingMagnitude = -1.0;

std::string_view level_text(std::uint8_t level) {
  static constexpr std::array<std::string_view, 9> kTexts = {"0",   "1",   "2",   "3", "4",
                                                             "5弱", "5强", "6弱", "6强"};
  return level < kTexts.size() ? kTexts[level] : std::string_view("7");
}

// P2PQuake's scale code of a place that shook at least 5弱 by estimate, whose
// reading JMA has not received.
constexpr std::int64_t kFiveLowerEstimated = 46;

// Where the report says the quake was felt (`points`: the areas of a flash,
// the stations of a final, each with its prefecture and scale), as the
// strongest level per prefecture in ascending code order. Places whose
// prefecture or scale reads as none are left out.
std::vector<tesk_core::FeltPrefecture> felt_prefectures(const Json& item) {
  std::vector<tesk_core::FeltPrefecture> felt;
  const Json* points = member(item, "points");
  if (points == nullptr || !points->is_array()) return felt;
  for (const Json& point : *points) {
    const Json* scale = member(point, "scale");
    if (scale == nullptr || !scale->is_number_integer()) continue;
    // Codes beyond the signed range name no level.
    const std::int64_t code = scale->is_number_unsigned()
                                  ? static_cast<std::int64_t>(std::min<std::uint64_t>(scale->get<std::uint64_t>(), 1000))
                                  : scale->get<std::int64_t>();
    const std::uint8_t level = code == kFiveLowerEstimated
                                   ? std::uint8_t{5}
                                   : tesk_core::intensity::jma_shindo_level(std::to_string(code));
    if (level == 0) continue;
    const std::uint8_t prefecture =
        tesk_core::prefecture::code_of(detail::trimmed_text(member(point, "pref")).value_or(""));
    if (prefecture == tesk_core::prefecture::kNone) continue;
    const auto at = std::lower_bound(felt.begin(), felt.end(), prefecture,
                                     [](const tesk_core::FeltPrefecture& f, std::uint8_t p) { return f.prefecture < p; });
    if (at != felt.end() && at->prefecture == prefecture) {
      at->level = std::max(at->level, level);
    } else {
      felt.insert(at, {.prefecture = prefecture, .level = level});
    }
  }
  return felt;
}

void ingest_item(const bus::EventSender& sender, const Json& item) {
  const Json* code = member(item, "code");
  if (code == nullptr || !code->is_number_integer()) return;
  if (code->is_number_unsigned() ? code->get<std::uint64_t>() != kEarthquakeCode
                                 : code->get<std::int64_t>() != kEarthquakeCode) {
    return;
  }
  const Json* quake = member(item, "earthquake");
  if (quake == nullptr) return;
  const Json* hypo = member(*quake, "hypocenter");
  if (hypo == nullptr) return;

  const double lat = first_f64(*hypo, {"latitude", "Latitude"}).value_or(kMissingCoordinate);
  const double lon = first_f64(*hypo, {"longitude", "Longitude"}).value_or(kMissingCoordinate);
  const double mag = first_f64(*hypo, {"magnitude", "Magnitude"}).value_or(kMissingMagnitude);
  const double depth = first_depth(*hypo, {"depth", "Depth"}).value_or(-1.0);
  // NaN compares false both ways: a NaN coordinate counts as known, and
  // fix_place treats it as no position.
  const bool position_missing = lat <= -180.0 || lon <= -180.0;
  const bool magnitude_missing = mag < 0.0;

  // Any integer from 1 up is a scale code, also one beyond the signed range:
  // codes the scale table does not know read as level 0.
  std::optional<std::string> max_scale;
  if (const Json* s = member(*quake, "maxScale"); s != nullptr && s->is_number_integer()) {
    if (s->is_number_unsigned()) {
      if (s->get<std::uint64_t>() >= 1) max_scale = std::to_string(s->get<std::uint64_t>());
    } else if (s->get<std::int64_t>() >= 1) {
      max_scale = std::to_string(s->get<std::int64_t>());
    }
  }

  std::string place_text;
  if (auto name = detail::trimmed_text(member(*hypo, "name"))) {
    place_text = (is_investigating_text(*name) && position_missing) ? "调查中" : std::move(*name);
  } else {
    place_text = position_missing ? "调查中" : "—";
  }

  if (position_missing && magnitude_missing && !max_scale) return;

  const double stored_mag = magnitude_missing ? 0.0 : mag;
  const double stored_lat = position_missing ? 0.0 : lat;
  const double stored_lon = position_missing ? 0.0 : lon;
  const double stored_depth = position_missing ? 0.0 : (depth < 0.0 ? 0.0 : depth);
  // -1 is P2PQuake's "no depth" (reports of quakes abroad give none); the
  // stored 0 must not read as very shallow. NaN counts as not given too.
  const bool depth_missing = !position_missing && !(depth >= 0.0);

  std::optional<std::string> scale_text;
  if (max_scale) {
    const std::uint8_t level = tesk_core::intensity::jma_shindo_level(*max_scale);
    scale_text = std::string(level_text(level));
  }
  // JMA gives no intensity in Japan for most quakes abroad: an estimate from
  // the magnitude alone would show the epicentre's own shaking (6弱 for a
  // M7.4 off Alaska) as if it were felt here.
  const Json* issue = member(item, "issue");
  const bool foreign =
      issue != nullptr &&
      tesk_util::text::ascii_iequals(detail::trimmed_text(member(*issue, "type")).value_or(""), "Foreign");
  tesk_core::estimate::FilledIntensity filled;
  if (foreign && !scale_text) {
    filled = {.text = "—", .level = 0, .estimated = true};
  } else {
    filled = fill_record_intensity(IntensityKind::Jma, scale_text, magnitude_missing, stored_mag, stored_depth);
  }

  detail::RecordTime time = detail::record_time(member(*quake, "time"));
  // JMA reports a quake in steps (the intensity flash, the hypocentre, then
  // both), and the history lists each step, newest first, at every poll: the
  // issue time orders them. The item's own time, when P2PQuake received the
  // report, stands in where the issue carries none.
  std::int64_t issued_ms = 0;
  if (issue != nullptr) issued_ms = detail::record_time(member(*issue, "time")).origin_ms;
  if (issued_ms <= 0) issued_ms = detail::record_time(member(item, "time")).origin_ms;

  tesk_core::EqRecord r;
  r.source = "p2pquake";
  r.place = place::fix_place(r.source, place_text, stored_lat, stored_lon);
  r.time_text = std::move(time.time_text);
  r.intensity_text = std::move(filled.text);
  r.level = filled.level;
  r.intensity_estimated = filled.estimated;
  r.issued_ms = std::max<std::int64_t>(issued_ms, 0);
  r.magnitude = stored_mag;
  r.lat = stored_lat;
  r.lon = stored_lon;
  r.depth_km = stored_depth;
  r.origin_ms = time.origin_ms;
  // P2PQuake writes the origin to the minute, its seconds as "00": a time
  // with other seconds did come with them.
  r.origin_to_minute = time.origin_ms > 0 && time.origin_ms % 60'000 == 0;
  r.intensity_kind = IntensityKind::Jma;
  r.is_automatic = false;
  r.magnitude_unknown = magnitude_missing;
  r.hypocenter_unknown = position_missing;
  r.depth_unknown = depth_missing;
  r.felt = felt_prefectures(item);
  detail::send(sender, bus::NetEvent::Record{std::move(r)});
}

}  // namespace

void ingest_p2p_items(const bus::EventSender& sender, std::string_view body) {
  detail::guarded([&] {
    const auto value = json::parse(body);
    if (!value) return;
    if (value->is_array()) {
      for (const Json& item : *value) ingest_item(sender, item);
    } else {
      ingest_item(sender, *value);
    }
  });
}

}  // namespace tesk_net::adapter
