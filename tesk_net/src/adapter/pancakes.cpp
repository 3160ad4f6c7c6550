#include "tesk_net/adapter/pancakes.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "adapter/common.hpp"
#include "adapter/number_text.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using tesk_core::IntensityKind;

// GlobalQuake cancellations carry the largest report number so that they
// supersede every update of the event.
constexpr std::uint32_t kCancelSerial = 4'294'967'295u;
constexpr double kGqNoPosition = 0.01;

struct Volcano {
  std::string_view name;
  double lat;
  double lon;
};

// Tried in order; the first name that begins a name in the text wins, so
// 霧島山 comes before its crater 新燃岳.
// The positions of 有珠山, 白山, 吾妻山, 草津白根山, 那須岳, 伊豆大島, 三宅島,
// 三原山 and 硫黄島 (the Ogasawara island) are corrected summit positions: the
// list these rows came from put them tens to hundreds of km away, and had
// 硫黄島 repeat the row of 薩摩硫黄島.
constexpr std::array<Volcano, 22> kVolcanoes = {{
    {"桜島", 31.593, 130.657},
    {"薩摩硫黄島", 30.793, 130.305},
    {"口永良部島", 30.447, 130.217},
    {"諏訪之瀬島", 29.638, 129.716},
    {"阿蘇山", 32.884, 131.104},
    {"霧島山", 31.934, 130.862},
    {"新燃岳", 31.909, 130.886},
    {"十勝岳", 43.418, 142.686},
    {"樽前山", 42.69, 141.38},
    {"俱多楽", 42.488, 141.157},
    {"北海道駒ヶ岳", 42.063, 140.677},
    {"有珠山", 42.544, 140.839},
    {"白山", 36.155, 136.771},
    {"吾妻山", 37.735, 140.244},
    {"草津白根山", 36.644, 138.528},
    {"那須岳", 37.125, 139.963},
    {"富士山", 35.363, 138.731},
    {"伊豆大島", 34.724, 139.394},
    {"三宅島", 34.079, 139.529},
    {"大島", 34.722, 139.398},
    {"三原山", 34.724, 139.394},
    {"硫黄島", 24.751, 141.289},
}};

// One volcano is written with different forms of a character: JMA writes
// 倶多楽 with U+5036 where the table has U+4FF1, relays turn the small ヶ of
// 駒ヶ岳 into a full-size ケ or ヵ, and older or traditional forms (櫻, 黃,
// 嶋, 嶌) turn up in re-typed names. Each maps to the form the table uses.
char32_t table_form(char32_t cp) {
  switch (cp) {
    case U'倶': return U'俱';
    case U'ケ': case U'ヵ': return U'ヶ';
    case U'櫻': return U'桜';
    case U'黃': return U'黄';
    case U'嶋': case U'嶌': return U'島';
    default: return cp;
  }
}

// Whether `cp` carries a name on: letters, digits, kana and ideographs do;
// blanks, brackets and punctuation end it, and so do hiragana, which volcano
// names do not use but the particles after a name in a title are.
bool continues_name(char32_t cp) {
  if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || ((cp | 0x20) >= U'a' && (cp | 0x20) <= U'z');
  return (cp >= 0x00C0 && cp <= 0x024F) ||   // Latin letters with marks
         (cp >= 0x30A1 && cp <= 0x30FA) || (cp >= 0x30FC && cp <= 0x30FF) ||  // katakana (the ヶ of 駒ヶ岳), not ・
         cp == 0x3005 ||                     // 々
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF) ||  // ideographs
         (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A) ||
         (cp >= 0xFF66 && cp <= 0xFF9D);  // full-width letters and digits, half-width katakana
}

// Whether a name begins at `at` in `text`: no name character right before
// it. What follows may go on (a crater after its volcano: 桜島南岳).
bool begins_name_at(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return !continues_name(tesk_util::text::decode_next(text, start));
}

std::string fold_variants(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) tesk_util::text::append_utf8(out, table_form(tesk_util::text::decode_next(text, pos)));
  return out;
}

std::optional<double> finite_f64(const Json& value, Keys keys) {
  return detail::first_finite_f64(value, keys);
}

std::string gq_event_id(const Json& payload) {
  std::optional<std::string> fallback;
  for (std::string_view key : {"eventId", "EventID", "id"}) {
    const Json* v = member(payload, key);
    if (v == nullptr) continue;
    if (v->is_string()) {
      if (!v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    } else if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u >= 100'000) return std::to_string(u);
      if (!fallback) fallback = std::to_string(u);
    } else if (v->is_number_integer()) {
      const auto i = v->get<std::int64_t>();
      if (i >= 100'000) return std::to_string(i);
      if (i >= 0 && !fallback) fallback = std::to_string(i);
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      if (std::isfinite(d) && std::abs(d) >= 100'000) return whole_number_text(std::nearbyint(d));
    }
  }
  // A NaN or infinite coordinate counts as unreadable, as it does for the
  // report itself: the id must not read "nan" or "inf", and a cancellation
  // must carry the same id as the updates it cancels.
  const double lat = finite_f64(payload, {"latitude", "Latitude"}).value_or(0.0);
  const double lon = finite_f64(payload, {"longitude", "Longitude"}).value_or(0.0);
  const std::int64_t origin = pancakes_origin_ms(payload);
  if (std::abs(lat) > kGqNoPosition || std::abs(lon) > kGqNoPosition || origin > 0) {
    return fmt::format("anon:{}:{:.3f}:{:.3f}", origin, lat, lon);
  }
  return fallback.value_or("unknown");
}

void send_gq_cancel(const bus::EventSender& sender, std::string event_id) {
  tesk_core::EewReport r;
  r.source = "gq";
  r.event_id = std::move(event_id);
  r.place = "—";
  r.intensity_text = "—";
  r.serial = kCancelSerial;
  r.intensity_kind = IntensityKind::Cn;
  r.is_final = true;
  r.is_cancel = true;
  r.is_assumption = false;
  r.is_warning = false;
  r.level = 0;
  detail::send(sender, bus::NetEvent::Eew{std::move(r)});
}

void ingest_gq(const bus::EventSender& sender, const Json& payload, std::string_view action,
               const tesk_config::PancakesSourceConfig& config) {
  std::string event_id = gq_event_id(payload);
  if (action == "canceled" || action == "cancelled") {
    send_gq_cancel(sender, std::move(event_id));
    return;
  }
  const auto magnitude = finite_f64(payload, {"magnitude"});
  if (!magnitude) return;
  if (config.gq_min_magnitude > 0 && config.gq_min_magnitude > *magnitude + 1e-9) return;
  const auto lat = finite_f64(payload, {"latitude"});
  const auto lon = finite_f64(payload, {"longitude"});
  if (!lat || !lon) return;
  const detail::EewDepth depth = detail::eew_depth(payload, {"depth", "depthKm"});
  if (depth.unreadable) return;

  std::string place_text = "GlobalQuake";
  if (const Json* p = first_present(payload, {"region", "place"}); p != nullptr && p->is_string()) {
    place_text = p->get<std::string>();
  }
  std::uint32_t serial = 1;
  if (const Json* n = first_present(payload, {"revisionId", "updates", "reportNum", "revision"});
      n != nullptr && n->is_number_integer()) {
    const auto low = n->is_number_unsigned() ? static_cast<std::uint32_t>(n->get<std::uint64_t>())
                                             : static_cast<std::uint32_t>(n->get<std::int64_t>());
    if (low >= 1 && low <= 9999) serial = low;
  }

  tesk_core::EewReport r;
  r.source = "gq";
  r.event_id = std::move(event_id);
  detail::set_eew_depth(r, depth, false);
  const auto raw = json_intensity_raw(payload, {"intensity", "maxIntensity"});
  if (!raw || *raw == "-" || *raw == "—" || *raw == "null") {
    r.intensity_text = "—";
    r.level = 0;
  } else {
    auto filled = tesk_core::estimate::fill_intensity(IntensityKind::Cn, raw, *magnitude, r.depth_km);
    r.intensity_text = std::move(filled.text);
    r.level = filled.level;
  }
  const std::string* status = as_text(member(payload, "status"));
  r.is_final = action == "archived" ||
               (status != nullptr && status->size() == 8 && tesk_util::text::ascii_iequals(*status, "archived"));
  r.place = place::fix_place(r.source, place_text, *lat, *lon);
  r.origin_ms = pancakes_origin_ms(payload);
  r.magnitude = *magnitude;
  r.lat = *lat;
  r.lon = *lon;
  r.final_seen_ms = 0;
  r.serial = serial;
  r.intensity_kind = IntensityKind::Cn;
  r.is_cancel = false;
  r.is_assumption = false;
  r.is_warning = false;
  detail::send(sender, bus::NetEvent::Eew{std::move(r)});
}

bool has_position(double lat, double lon) {
  return std::abs(lat) > kGqNoPosition || std::abs(lon) > kGqNoPosition;
}

void ingest_volcano(const bus::EventSender& sender, const Json& payload) {
  const std::string* title_text = as_text(first_present(payload, {"title", "headline"}));
  std::string title = strip_jma_volcano_name_label(title_text != nullptr ? *title_text : "火山情报");

  std::int64_t issued_ms = 0;
  const std::string* announced = as_text(first_present(payload, {"announcedTime", "issuedAt"}));
  if (auto parsed = announced != nullptr ? time_parse::parse_time_str(*announced) : std::nullopt) {
    issued_ms = *parsed;
  } else {
    issued_ms = pancakes_origin_ms(payload);
  }

  const Json* areas = member(payload, "areas");
  std::string name;
  if (const std::string* n = as_text(first_present(payload, {"volcanoName", "name"}))) {
    name = strip_jma_volcano_name_label(*n);
  } else if (const std::string* first_area =
                 (areas != nullptr && areas->is_array() && !areas->empty())
                     ? as_text(member((*areas)[0], "name"))
                     : nullptr) {
    name = strip_jma_volcano_name_label(*first_area);
  } else {
    name = title;
  }

  const Keys kLat = {"latitude", "Latitude", "lat"};
  const Keys kLon = {"longitude", "Longitude", "lon", "lng"};
  double lat = finite_f64(payload, kLat).value_or(0.0);
  double lon = finite_f64(payload, kLon).value_or(0.0);
  if (!has_position(lat, lon) && areas != nullptr && areas->is_array()) {
    for (const Json& area : *areas) {
      const double a_lat = finite_f64(area, kLat).value_or(0.0);
      const double a_lon = finite_f64(area, kLon).value_or(0.0);
      if (has_position(a_lat, a_lon)) {
        lat = a_lat;
        lon = a_lon;
        break;
      }
    }
  }
  if (!has_position(lat, lon)) {
    if (auto known = jma_volcano_coords(name).or_else([&] { return jma_volcano_coords(title); })) {
      lat = known->first;
      lon = known->second;
    }
  }

  tesk_core::VolcanoNotice v;
  v.source = "jma-volcano";
  v.name = std::move(name);
  v.title = std::move(title);
  v.time_text = time_parse::format_time_text(issued_ms);
  v.issued_ms = issued_ms;
  v.lat = lat;
  v.lon = lon;
  detail::send(sender, bus::NetEvent::Volcano{std::move(v)});
}

}  // namespace

void ingest_pancakes_event(const bus::EventSender& sender, std::string_view text,
                           const tesk_config::PancakesSourceConfig& config) {
  detail::guarded([&] {
    const auto envelope = json::parse(text);
    if (!envelope) return;
    const std::string* source = as_text(member(*envelope, "source"));
    if (source == nullptr || source->empty()) return;
    const bool gq = *source == "gq" && config.gq;
    const bool volcano = *source == "jma_volcano" && config.jma_volcano;
    if (!gq && !volcano) return;
    const std::string* action_text = as_text(member(*envelope, "action"));
    const std::string_view action = action_text != nullptr ? std::string_view(*action_text) : "update";
    const Json* payload_member = member(*envelope, "payload");
    const Json& payload = payload_member != nullptr ? *payload_member : *envelope;
    if (gq) {
      ingest_gq(sender, payload, action, config);
    } else {
      ingest_volcano(sender, payload);
    }
  });
}

std::int64_t pancakes_origin_ms(const Json& payload) {
  if (const Json* ms = member(payload, "originTimeMs"); ms != nullptr && ms->is_number_integer()) {
    if (ms->is_number_unsigned()) {
      const auto u = ms->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return ms->get<std::int64_t>();
  }
  if (const std::string* t = as_text(first_present(payload, {"originTimeIso", "originTime", "OriginTime", "time",
                                                             "Time", "issuedAt", "issueTime", "effective"}))) {
    if (auto parsed = time_parse::parse_time_str(*t)) return *parsed;
  }
  if (const Json* o = member(payload, "originTime"); o != nullptr && o->is_number_integer()) {
    if (o->is_number_unsigned()) {
      const auto u = o->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(u);
    }
    return o->get<std::int64_t>();
  }
  return 0;
}

std::optional<std::pair<double, double>> jma_volcano_coords(std::string_view text) {
  const std::string t = fold_variants(tesk_util::text::trim(text));
  // A name that ends a longer one or sits inside it is another volcano:
  // 渡島大島 is not 大島, 薩摩硫黄島 not 硫黄島.
  for (const Volcano& v : kVolcanoes) {
    for (std::size_t at = t.find(v.name); at != std::string::npos; at = t.find(v.name, at + 1)) {
      if (begins_name_at(t, at)) return std::pair{v.lat, v.lon};
    }
  }
  return std::nullopt;
}

std::string strip_jma_volcano_name_label(std::string_view text) {
  std::string_view t = tesk_util::text::trim(text);
  static constexpr std::string_view kLabel = "火山名";
  if (!t.starts_with(kLabel)) return std::string(t);
  t.remove_prefix(kLabel.size());
  while (!t.empty()) {
    std::size_t pos = 0;
    const char32_t cp = tesk_util::text::decode_next(t, pos);
    if (tesk_util::text::is_unicode_white_space(cp) || cp == U':' || cp == U'：' || cp == U'・' ||
        cp == U'·') {
      t.remove_prefix(pos);
    } else {
      break;
    }
  }
  return std::string(t);
}

}  // namespace tesk_net::adapter
