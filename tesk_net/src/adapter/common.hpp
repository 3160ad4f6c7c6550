#pragma once
// Small pieces shared by the feed decoders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/time_parse.hpp"

namespace tesk_net::adapter::detail {

// The first key whose value `json_f64` reads as a finite number. Early
// warnings treat NaN and infinities like unreadable values.
std::optional<double> first_finite_f64(const Json& value, Keys keys);
// As `first_depth`, with the same finiteness rule.
std::optional<double> first_finite_depth(const Json& value, Keys keys);

// The depth of an early warning. Several feeds send none at all (no key, or
// null) for bureaus that publish no depth, others a word for unknown; such a
// warning is kept with its depth unknown. A depth that is there but is
// neither a number nor such a word still drops it.
struct EewDepth {
  std::optional<double> km;  // the first readable key, as `first_finite_depth`
  bool unreadable = false;   // none read, and some key holds neither null nor an unknown word
};
EewDepth eew_depth(const Json& value, Keys keys);
// Sets `depth_km` and `depth_unknown` of a report whose depth is read or
// absent (a cancellation without one keeps 0, as it keeps for every value).
void set_eew_depth(tesk_core::EewReport& report, const EewDepth& depth, bool is_cancel);

// Report number: an unsigned integer, or a text of decimal digits with one
// optional leading "+", fitting 64 bits; the low 32 bits. Anything else: 1.
std::uint32_t serial_of(const Json* value);

// The trimmed text of a string value when it is not empty.
std::optional<std::string> trimmed_text(const Json* value);

// Origin and display text of a record's time text, shared by the list readers.
struct RecordTime {
  std::int64_t origin_ms = 0;
  std::string time_text;
};
// `parse` reads the text; a list with a layout of its own passes its reader.
using TimeParser = std::optional<std::int64_t> (*)(std::string_view);
RecordTime record_time(const Json* value, TimeParser parse = time_parse::parse_time_str);

bool contains(std::string_view haystack, std::string_view needle);

// A drill or test early warning, as the feeds flag it. Shown, it would be a
// false alarm: the decoders drop it, with the warning below.
bool is_training_item(const Json& item);

// The one warning of a dropped early warning (a drill, or one without the
// values a report needs), written with the feed's name in front ("tesk",
// "wolfx") and the item's kind or source as `agency`.
void warn_eew_not_normalised(std::string_view feed, std::string_view agency);

// Runs a decoder body; nothing may escape a decoder, not even an allocation
// failure on a hostile frame: the frame is dropped instead.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

inline void send(const bus::EventSender& sender, bus::NetEvent event) {
  // A closed channel means the hub is gone; nothing is left to tell.
  (void)sender.send(std::move(event));
}

}  // namespace tesk_net::adapter::detail
