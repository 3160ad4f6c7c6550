/*
 * Turns Wolfx messages into early warning and earthquake record events on the bus.
 * ingest_wolfx_frame looks the frame's type up in kKinds, or tells it by its keys when it has
 * none, and goes on if the configuration enables that kind. A warning frame becomes one event in
 * emit_wolfx_eew. A list frame is flattened by wolfx_eqlist_items, and its items become separate
 * records in the JMA or CENC reader. The caller's WolfxFeedStart, if given, says whether a list is
 * the feed's first, and that flag travels with the records made from it.
 */
#include "tesk_net/adapter/wolfx.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "adapter/common.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using detail::contains;
using tesk_core::IntensityKind;

// A list message never yields more than this many records.
constexpr std::size_t kMaxWolfxListItems = 50;

// One row of the routing table. `type` is both the name in the frame and the name of the
// configuration switch; `source` is the name an early warning carries on the bus.
struct Kind {
  std::string_view type;
  std::string_view source;
  enum class Handler { Eew, JmaList, CencList } handler;
};

// For warnings the source also decides the intensity scale. The list readers write their source
// themselves, so a change to one of the last two rows has to be made there too.
constexpr std::array<Kind, 8> kKinds = {{
    {"jma_eew", "wolfx-jma-eew", Kind::Handler::Eew},
    {"cwa_eew", "wolfx-cwa-eew", Kind::Handler::Eew},
    {"sc_eew", "wolfx-cea-pr:四川", Kind::Handler::Eew},
    {"fj_eew", "wolfx-cea-pr:福建", Kind::Handler::Eew},
    {"cq_eew", "wolfx-cea-pr:重庆", Kind::Handler::Eew},
    {"cenc_eew", "wolfx-cea", Kind::Handler::Eew},
    {"jma_eqlist", "wolfx-jma", Kind::Handler::JmaList},
    {"cenc_eqlist", "wolfx-cenc", Kind::Handler::CencList},
}};

// Reads a text or numeric origin time into milliseconds. A missing, unreadable or negative one
// becomes 0, which stands for "no time".
std::int64_t wolfx_origin_ms(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_string()) {
    return time_parse::parse_time_str(value->get_ref<const std::string&>()).value_or(0);
  }
  if (!value->is_number()) return 0;
  const std::int64_t ms = time_parse::parse_origin_ms(*value);
  return ms > 0 ? ms : 0;
}

// A drill or a test telegram. Wolfx sets `isTraining` for JMA's drills and
// passes JMA's status of the message on under `Issue`: "通常" for a live
// one, "訓練" (drill) or "試験" (test) otherwise.
bool is_training_message(const Json& message) {
  if (detail::is_training_item(message)) return true;
  const Json* issue = member(message, "Issue");
  const std::optional<std::string> status =
      issue != nullptr ? detail::trimmed_text(member(*issue, "Status")) : std::nullopt;
  // A missing status equals neither word, so such a message counts as live.
  return status == "訓練" || status == "試験";
}

// The telegram's own "Type" with a capital T, searched for words such as "取消"; the lower-case
// "type" is the one that routes the frame.
std::string_view type_text(const Json& message) {
  const std::string* t = as_text(member(message, "Type"));
  return t != nullptr ? std::string_view(*t) : std::string_view{};
}

// The number in a list key such as "No12": leading N, n, O and o stripped, the
// rest an unsigned 32-bit decimal with an optional "+"; anything else is 0.
std::uint32_t list_key_number(std::string_view key) {
  const std::size_t start = key.find_first_not_of("NnOo");
  std::string_view rest = start == std::string_view::npos ? std::string_view{} : key.substr(start);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so v is below 2^32 before it is multiplied and cannot overflow 64
    // bits. "No4294967296" is one too large and gives 0.
    if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

// Takes up to `max` digits from `pos` on and tells whether there were at least `min`. pos moves
// even when the answer is false, so the caller has to stop there.
bool skip_digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
    ++pos;
    ++n;
  }
  return n >= min;
}

// "%Y/%m/%d %H:%M": the list's `time` is written to the minute.
bool is_minute_time(std::string_view s) {
  std::size_t pos = 0;
  // Also steps over a character that does not match, which does no harm because the chain below
  // ends at the first false.
  const auto sep = [&](char c) { return pos < s.size() && s[pos++] == c; };
  // Checks the shape alone: month 99 would pass and is left to the parser. The last test turns
  // away a time that goes on with seconds.
  return skip_digits(s, pos, 4, 4) && sep('/') && skip_digits(s, pos, 1, 2) && sep('/') &&
         skip_digits(s, pos, 1, 2) && sep(' ') && skip_digits(s, pos, 1, 2) && sep(':') &&
         skip_digits(s, pos, 1, 2) && pos == s.size();
}

// A time of the JMA list: every layout the feeds use, and the list's own
// minute-only one, which is Japan time like every slash layout.
std::optional<std::int64_t> jma_list_time_ms(std::string_view text) {
  if (auto ms = time_parse::parse_time_str(text)) return ms;
  const std::string_view t = tesk_util::text::trim(text);
  if (!is_minute_time(t)) return std::nullopt;
  // Adding seconds gives a layout the shared parser can read: a time ending in "12:34" is passed
  // on as one ending in "12:34:00".
  return time_parse::parse_time_str(std::string(t) + ":00");
}

// A record's time together with whether its seconds are unknown. The flag is off unless the time
// was really read from a minute-only text.
struct JmaListTime {
  detail::RecordTime time;
  bool to_minute = false;
};

// The list writes the origin twice: `time` to the minute and `time_full` with
// the seconds. The full one is preferred; when it is missing or does not read,
// the minute one still gives the record its time, known to the minute only.
JmaListTime jma_list_time(const Json& item) {
  if (const std::string* full = as_text(member(item, "time_full"))) {
    if (auto ms = jma_list_time_ms(*full); ms && *ms > 0) return {{*ms, time_parse::format_time_text(*ms)}};
  }
  const Json* text = first_present(item, {"time", "Time"});
  JmaListTime out{detail::record_time(text, jma_list_time_ms)};
  const std::string* raw = as_text(text);
  // A time that could not be read is not called exact to the minute, and a `time` that does have
  // seconds leaves the flag off.
  out.to_minute = out.time.origin_ms > 0 && raw != nullptr && is_minute_time(tesk_util::text::trim(*raw));
  return out;
}

// Turns one item of the JMA list into a record. Magnitude and hypocentre may each be unknown,
// which is flagged and stored as zeros; a value that is missing without such a sign drops the
// item.
void ingest_jma_item(const bus::EventSender& sender, const Json& item, bool first_answer) {
  const std::optional<std::string> place_text =
      detail::trimmed_text(first_present(item, {"location", "place", "Hypocenter"}));

  // Both spellings of the key are tested with this, so a negative number marks the magnitude
  // unknown even if the other key holds a good one.
  const auto negative = [&](std::string_view key) {
    const Json* m = member(item, key);
    if (m == nullptr) return false;
    const auto v = json_f64(*m);
    return v && *v < 0;
  };
  const bool magnitude_unknown = field_looks_unknown(item, {"magnitude", "Magnitude"}) ||
                                 negative("magnitude") || negative("Magnitude");
  const bool hypocenter_unknown =
      field_looks_unknown(item, {"latitude", "Latitude", "longitude", "Longitude"}) ||
      (place_text && (is_investigating_text(*place_text) || contains(*place_text, "調査中") ||
                      contains(*place_text, "调查中")));

  double magnitude = 0.0;
  const auto read_magnitude = first_f64(item, {"magnitude", "Magnitude"});
  // A value of -1 is already flagged as unknown, so it is neither stored nor a reason to drop the
  // item, and the magnitude stays 0.0. NaN fails the comparison and is treated like a missing
  // value.
  if (read_magnitude && *read_magnitude >= 0 && !magnitude_unknown) {
    magnitude = *read_magnitude;
  } else if (!magnitude_unknown && !hypocenter_unknown) {
    return;
  }

  double lat = 0.0;
  double lon = 0.0;
  double depth = 0.0;
  // The numbers are required just for a known hypocentre. For an unknown one they stay 0.0, even
  // where the item has some of them.
  if (!hypocenter_unknown) {
    const auto la = first_f64(item, {"latitude", "Latitude"});
    const auto lo = first_f64(item, {"longitude", "Longitude"});
    if (!la || !lo) return;
    const auto de = first_depth(item, {"depth", "Depth"});
    if (!de) return;
    lat = *la;
    lon = *lo;
    depth = *de;
  }

  std::string display;
  // A missing place does not drop the item: it shows as a dash when the hypocentre is known and as
  // "under investigation" when it is not.
  if (!hypocenter_unknown) {
    display = place_text.value_or("—");
  } else {
    display = (!place_text || is_investigating_text(*place_text)) ? "调查中" : *place_text;
  }

  auto [time, to_minute] = jma_list_time(item);
  const std::optional<std::string> raw = json_intensity_raw(item, {"shindo", "MaxIntensity", "intensity"});
  // Drops an item that says nothing at all. One usable fact is enough to keep it, so an item with
  // just an intensity still becomes a record.
  if (magnitude_unknown && hypocenter_unknown && time.origin_ms <= 0 &&
      (!raw || is_investigating_text(*raw))) {
    return;
  }
  // The unknown flag goes with the magnitude so that its 0.0 is not taken for a measured value.
  auto filled = fill_record_intensity(IntensityKind::Jma, raw, magnitude_unknown, magnitude, depth);

  tesk_core::EqRecord r;
  r.source = "wolfx-jma";
  r.place = place::fix_place(r.source, display, lat, lon);
  // Moves the text alone out of `time`; its origin_ms is still read below.
  r.time_text = std::move(time.time_text);
  r.intensity_text = std::move(filled.text);
  r.magnitude = magnitude;
  r.lat = lat;
  r.lon = lon;
  r.depth_km = depth;
  r.origin_ms = time.origin_ms;
  // Tells users of the record that the :00 seconds in its time are filled in and not reported.
  r.origin_to_minute = to_minute;
  r.intensity_kind = IntensityKind::Jma;
  r.is_automatic = false;
  r.magnitude_unknown = magnitude_unknown;
  r.hypocenter_unknown = hypocenter_unknown;
  r.level = filled.level;
  r.intensity_estimated = filled.estimated;
  // Blank is no number: it would make every blank-numbered item one quake.
  r.quake_number = std::string(tesk_util::text::trim(json_id_string(item, {"EventID"}).value_or("")));
  detail::send(sender, bus::NetEvent::Record{.record = std::move(r), .first_answer = first_answer});
}

// Turns one item of the CENC list into a record. There is no "unknown" state here: an item without
// a readable magnitude, position or depth is dropped, which is why both unknown flags are set to
// false below.
void ingest_cenc_item(const bus::EventSender& sender, const Json& item, bool first_answer) {
  const std::string place_text =
      detail::trimmed_text(first_present(item, {"placeName", "location", "place", "Place"}))
          .value_or("—");
  const auto magnitude = first_f64(item, {"magnitude", "Magnitude"});
  if (!magnitude) return;
  const auto lat = first_f64(item, {"latitude", "Latitude"});
  if (!lat) return;
  const auto lon = first_f64(item, {"longitude", "Longitude"});
  if (!lon) return;
  const auto depth = first_depth(item, {"depth", "Depth"});
  if (!depth) return;

  detail::RecordTime time = detail::record_time(first_present(item, {"time", "Time"}));
  const std::optional<std::string> raw = json_intensity_raw(item, {"intensity", "maxIntensity", "MaxIntensity"});
  // The magnitude is certain to be there by now, so the plain fill is used and not the one that
  // takes an unknown flag.
  auto filled = tesk_core::estimate::fill_intensity(IntensityKind::Cn, raw, *magnitude, *depth);

  tesk_core::EqRecord r;
  r.source = "wolfx-cenc";
  r.place = place::fix_place(r.source, place_text, *lat, *lon);
  r.time_text = std::move(time.time_text);
  r.intensity_text = std::move(filled.text);
  r.magnitude = *magnitude;
  r.lat = *lat;
  r.lon = *lon;
  r.depth_km = *depth;
  r.origin_ms = time.origin_ms;
  r.intensity_kind = IntensityKind::Cn;
  r.is_automatic = cenc_is_auto(r.source, item);
  r.magnitude_unknown = false;
  r.hypocenter_unknown = false;
  r.level = filled.level;
  r.intensity_estimated = filled.estimated;
  detail::send(sender, bus::NetEvent::Record{.record = std::move(r), .first_answer = first_answer});
}

// Hands a frame to the reader named by its table row. A list frame is itself the list: its
// numbered members are the items.
void dispatch(const bus::EventSender& sender, const Json& frame, const Kind& kind, WolfxFeedStart* start) {
  switch (kind.handler) {
    case Kind::Handler::Eew:
      emit_wolfx_eew(sender, frame, kind.source);
      break;
    case Kind::Handler::JmaList:
      // Without a start object no list counts as the first. The object is asked just when a list
      // of an enabled kind arrives, so a disabled kind leaves it untouched.
      ingest_wolfx_jma_eqlist_value(sender, frame, start != nullptr && start->first_jma_list());
      break;
    case Kind::Handler::CencList:
      ingest_wolfx_cenc_eqlist_value(sender, frame, start != nullptr && start->first_cenc_list());
      break;
  }
}

}  // namespace

// Entry point for a raw frame of the mixed feed. Text that does not parse is dropped silently, and
// `start` may be null.
void ingest_wolfx_frame(const bus::EventSender& sender, std::string_view text,
                        const tesk_config::WolfxSourceConfig& config, WolfxFeedStart* start) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame) return;
    const std::string* type = as_text(member(*frame, "type"));
    // A non-empty type settles the matter: if it is unknown or disabled the frame is dropped, and
    // its keys are not used to guess a kind.
    if (type != nullptr && !type->empty()) {
      for (const Kind& kind : kKinds) {
        if (*type == kind.type) {
          if (config.type_enabled(kind.type)) dispatch(sender, *frame, kind, start);
          return;
        }
      }
      return;
    }
    // Untyped frames are recognised by the keys each agency's message carries.
    if (config.type_enabled("cwa_eew") && member(*frame, "HypoCenter") != nullptr &&
        member(*frame, "ReportNum") != nullptr) {
      // The spelling tells the two agencies apart: "HypoCenter" with "ReportNum" is CWA,
      // "Hypocenter" with "Serial" is JMA.
      emit_wolfx_eew(sender, *frame, "wolfx-cwa-eew");
    } else if (config.type_enabled("jma_eew") && member(*frame, "Hypocenter") != nullptr &&
               member(*frame, "Serial") != nullptr) {
      emit_wolfx_eew(sender, *frame, "wolfx-jma-eew");
    }
  });
}

// Entry point for a feed that carries CWA warnings alone. It reads no configuration, and apart
// from the keep-alives it takes every parsed frame as a CWA message, whatever its type says.
void ingest_wolfx_cwa_eew(const bus::EventSender& sender, std::string_view text) {
  detail::guarded([&] {
    const auto frame = json::parse(text);
    if (!frame) return;
    if (const std::string* type = as_text(member(*frame, "type"));
        type != nullptr && (*type == "pong" || *type == "heartbeat")) {
      return;
    }
    emit_wolfx_eew(sender, *frame, "wolfx-cwa-eew");
  });
}

// Builds and sends one early warning under the given source. Magnitude and depth must be set
// before the intensity is filled, and the level before the warning flag is worked out from it.
void emit_wolfx_eew(const bus::EventSender& sender, const Json& message, std::string_view source) {
  detail::guarded([&] {
    // A message with neither an event id nor a hypocentre is no warning at all, so it is passed
    // over without a log line.
    if (first_present(message, {"EventID", "Hypocenter", "HypoCenter"}) == nullptr) return;
    if (is_training_message(message)) {
      detail::warn_eew_not_normalised("wolfx", source);
      return;
    }

    const std::string raw_place =
        detail::trimmed_text(first_present(message, {"Hypocenter", "HypoCenter"})).value_or("—");
    // Messages without an id all share this one, so they cannot be told apart by event_id.
    std::string event_id = json_id_string(message, {"EventID", "ID", "id"}).value_or("wolfx-unknown");
    const std::uint32_t serial = detail::serial_of(first_present(message, {"Serial", "ReportNum"}));
    const std::string_view type = type_text(message);
    // A cancellation is known by a flag or by the word in "Type". It has to be settled before the
    // numbers are checked, since it is let through without them.
    const bool is_cancel = flag_true(message, {"isCancel", "isCanceled", "isCancelled", "canceled",
                                               "cancelled", "is_cancel"}) ||
                           contains(type, "取消");

    const auto magnitude = detail::first_finite_f64(message, {"Magnitude", "magnitude", "Magunitude"});
    // The provincial bureaus send no depth: Sichuan a null, Fujian no key.
    const detail::EewDepth depth = detail::eew_depth(message, {"Depth", "depth"});
    const auto lat = detail::first_finite_f64(message, {"Latitude", "latitude"});
    const auto lon = detail::first_finite_f64(message, {"Longitude", "longitude"});
    // A live warning needs magnitude and position. An absent depth is allowed, and just an
    // unreadable one drops the message.
    if (!is_cancel && (!magnitude || depth.unreadable || !lat || !lon)) return;

    tesk_core::EewReport r;
    r.source = std::string(source);
    r.event_id = std::move(event_id);
    r.serial = serial;
    r.magnitude = magnitude.value_or(0.0);
    detail::set_eew_depth(r, depth, is_cancel);
    r.lat = lat.value_or(0.0);
    r.lon = lon.value_or(0.0);
    r.origin_ms = wolfx_origin_ms(first_present(message, {"OriginTime", "originTime"}));
    r.intensity_kind = tesk_core::intensity::intensity_kind_for_agency(r.source);
    const auto raw = json_intensity_raw(message, {"MaxIntensity", "maxIntensity", "intensity"});
    auto filled = tesk_core::estimate::fill_intensity(r.intensity_kind, raw, r.magnitude, r.depth_km);
    r.intensity_text = std::move(filled.text);
    r.level = filled.level;
    r.intensity_estimated = filled.estimated;
    r.is_cancel = is_cancel;
    // A cancelled report is never marked final, even if it says so. The word is looked for in both
    // its Japanese and its Chinese spelling.
    r.is_final = !is_cancel && (flag_true(message, {"isFinal", "is_final", "Final"}) ||
                                contains(type, "最終") || contains(type, "最终"));
    // Uses the place as received, before fix_place below can change it.
    r.is_assumption = eew_is_assumption(message, raw_place);
    r.is_warning = eew_is_warn(message, r.level, r.intensity_kind);
    r.place = place::fix_place(r.source, raw_place, r.lat, r.lon);
    r.final_seen_ms = 0;
    detail::send(sender, bus::NetEvent::Eew{std::move(r)});
  });
}

// Gives the items of a list in order, from an array or from an object with numbered keys. The
// pointers lead into `list`, so it must outlive the result. Anything else gives an empty result.
std::vector<const Json*> wolfx_eqlist_items(const Json& list) {
  std::vector<const Json*> items;
  if (list.is_array()) {
    items.reserve(list.size());
    for (const Json& v : list) items.push_back(&v);
    return items;
  }
  if (!list.is_object()) return items;
  std::vector<std::pair<std::uint32_t, const Json*>> keyed;
  // Members come in byte order of their keys; the stable sort keeps that order
  // among equal numbers.
  for (const auto& [key, value] : list.get_ref<const Json::object_t&>()) {
    // Other members, such as the frame's type, are not items and are left out.
    if (key.starts_with("No") || key.starts_with("no")) {
      keyed.emplace_back(list_key_number(key), &value);
    }
  }
  // Byte order puts "No10" before "No2"; sorting by number gives 1, 2, 10. A key whose number does
  // not read counts as 0 and comes first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.reserve(keyed.size());
  for (const auto& [n, v] : keyed) items.push_back(v);
  return items;
}

// Sends the items of a JMA list as records, all with the same first_answer.
void ingest_wolfx_jma_eqlist_value(const bus::EventSender& sender, const Json& list, bool first_answer) {
  detail::guarded([&] {
    const auto items = wolfx_eqlist_items(list);
    // The limit applies after sorting, so in a longer list the items with the lowest numbers are
    // the ones kept. Dropped items count towards it too.
    for (std::size_t i = 0; i < items.size() && i < kMaxWolfxListItems; ++i) {
      ingest_jma_item(sender, *items[i], first_answer);
    }
  });
}

// The CENC counterpart, with the same order and limit; it differs in the item reader, which
// accepts no unknown values.
void ingest_wolfx_cenc_eqlist_value(const bus::EventSender& sender, const Json& list, bool first_answer) {
  detail::guarded([&] {
    const auto items = wolfx_eqlist_items(list);
    for (std::size_t i = 0; i < items.size() && i < kMaxWolfxListItems; ++i) {
      ingest_cenc_item(sender, *items[i], first_answer);
    }
  });
}

}  // namespace tesk_net::adapter
