#pragma once
// Field readers and text tests shared by every feed decoder.
//
// Feeds write the same field under several keys, as numbers or texts, with unit
// suffixes and placeholder words in Japanese, Chinese or English. Every decoder
// reads its keys through these functions so that all feeds agree on what
// "unknown", "very shallow", "cancelled" or "final" look like. Stateless, never
// log, never fail; called on the worker thread of the calling feed task.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity_kind.hpp"
#include "tesk_core/unknown_word.hpp"

namespace tesk_net::adapter {

using Json = nlohmann::json;
using Keys = std::initializer_list<std::string_view>;

// The member `key` of an object, or nullptr (also when `value` is no object).
const Json* member(const Json& value, std::string_view key);
// The first key of `keys` present in `value` (whatever its value), or nullptr.
const Json* first_present(const Json& value, Keys keys);
// The text of a string value, or nullptr.
const std::string* as_text(const Json* value);

// Trim, strip trailing "km" then "KM" (each repeatedly), trim again.
std::string_view strip_km(std::string_view text);

// Some key holds a true-like value (true, a non-zero signed-64 integer, or one
// of the affirmative / final / cancel words).
bool flag_true(const Json& value, Keys keys);
// A number, or a numeric text with an optional "km" suffix. No finiteness test.
std::optional<double> json_f64(const Json& value);
// The first key giving a non-empty text, an integer, or a float rounded half
// to even.
std::optional<std::string> json_id_string(const Json& value, Keys keys);
// The first key giving a non-blank text or a number, as trimmed text.
std::optional<std::string> json_intensity_raw(const Json& value, Keys keys);
// Some key holds null, a placeholder word or a non-numeric text.
bool field_looks_unknown(const Json& value, Keys keys);

// One list of placeholder words for the decoders and the window.
using tesk_core::is_investigating_text;
bool is_very_shallow_depth_text(std::string_view text);

// Intensity text and level of an earthquake record; with the magnitude unknown
// a missing intensity reads "调查中" instead of an estimate.
tesk_core::estimate::FilledIntensity fill_record_intensity(tesk_core::IntensityKind kind,
                                                          std::optional<std::string_view> raw,
                                                          bool magnitude_unknown, double magnitude,
                                                          double depth_km);

bool eew_is_warn(const Json& message, std::uint8_t level, tesk_core::IntensityKind kind);
bool eew_is_assumption(const Json& message, std::string_view place);
bool cenc_is_auto(std::string_view source, const Json& message);

// The first key whose value `json_f64` reads.
std::optional<double> first_f64(const Json& value, Keys keys);
// The first key giving a depth: a very-shallow text gives 0, else `json_f64`.
std::optional<double> first_depth(const Json& value, Keys keys);

}  // namespace tesk_net::adapter
