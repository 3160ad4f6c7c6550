/*
 * Turns fssn feed frames into earthquake Record events. ingest_fssn_frame parses the text, drops
 * control frames and hands each item, from a capped list or a single Data object, to
 * ingest_fssn_item, which builds and sends the record. An item without a finite magnitude, a
 * latitude, a longitude and a readable depth yields no event, while a missing place or time falls
 * back to a dash. No state is kept between calls.
 */
#include "tesk_net/adapter/fssn.hpp"

#include <cmath>

#include "adapter/common.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"

namespace tesk_net::adapter {
namespace {

// A list answer never yields more than this many records.
constexpr std::size_t kMaxFssnListItems = 80;

// A missing key and a value json_f64 cannot read both come back as nullopt, so callers need one
// test.
std::optional<double> read_required(const Json& item, std::string_view key) {
  const Json* m = member(item, key);
  return m != nullptr ? json_f64(*m) : std::nullopt;
}

}  // namespace

void ingest_fssn_frame(const bus::EventSender& sender, std::string_view text) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame) return;
    const std::string* type = as_text(member(*frame, "type"));
    if (type != nullptr && (*type == "pong" || *type == "error" || *type == "heartbeat")) return;
    const Json* data = member(*frame, "Data");
    if (type != nullptr && *type == "fssnlist_response") {
      if (data == nullptr || !data->is_array()) return;
      std::size_t n = 0;
      for (const Json& item : *data) {
        // Counts items looked at, not records sent: rejected ones use up the cap too, and the 81st
        // item ends the loop.
        if (n++ == kMaxFssnListItems) break;
        ingest_fssn_item(sender, item);
      }
      return;
    }
    // A frame with another type, or with none, still counts as a single report if its Data is an
    // object.
    if (data != nullptr && data->is_object()) ingest_fssn_item(sender, *data);
  });
}

void ingest_fssn_item(const bus::EventSender& sender, const Json& item) {
  detail::guarded([&] {
    const auto magnitude = read_required(item, "magnitude");
    if (!magnitude || !std::isfinite(*magnitude)) return;
    const auto lat = read_required(item, "latitude");
    if (!lat) return;
    const auto lon = read_required(item, "longitude");
    if (!lon) return;
    const Json* depth_value = member(item, "depth");
    if (depth_value == nullptr) return;
    double depth = 0.0;
    // A text meaning "very shallow" has no number to read and stands for 0 km; other unreadable
    // depths drop the item.
    if (!(depth_value->is_string() &&
          is_very_shallow_depth_text(depth_value->get_ref<const std::string&>()))) {
      const auto d = json_f64(*depth_value);
      if (!d) return;
      depth = *d;
    }
    const std::string place_text = detail::trimmed_text(member(item, "placeName_zh"))
                                       .or_else([&] { return detail::trimmed_text(member(item, "placeName")); })
                                       .value_or("—");

    std::int64_t origin_ms = 0;
    std::string time_text = "—";
    if (const std::string* shock = as_text(member(item, "shockTime"))) {
      const auto parsed = time_parse::parse_time_str(*shock);
      if (parsed && *parsed > 0) {
        origin_ms = *parsed;
        time_text = time_parse::format_time_text(*parsed);
      } else {
        // The feed's own text is still shown when it gives no positive time; origin_ms is then 0,
        // or the parsed value if that was zero or negative.
        origin_ms = parsed.value_or(0);
        if (!shock->empty()) time_text = *shock;
      }
    }

    tesk_core::EqRecord r;
    r.source = "fssn";
    r.place = place::fix_place(r.source, place_text, *lat, *lon);
    r.time_text = std::move(time_text);
    r.intensity_text = "—";
    r.magnitude = *magnitude;
    r.lat = *lat;
    r.lon = *lon;
    r.depth_km = depth;
    r.origin_ms = origin_ms;
    r.intensity_kind = tesk_core::IntensityKind::Cn;
    r.is_automatic = false;
    r.magnitude_unknown = false;
    r.hypocenter_unknown = false;
    r.level = 0;
    r.intensity_estimated = true;  // the feed gives no intensity
    detail::send(sender, bus::NetEvent::Record{std::move(r)});
  });
}

}  // namespace tesk_net::adapter
