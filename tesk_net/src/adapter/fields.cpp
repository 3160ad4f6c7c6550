/*
 * Finds feed fields under their various key spellings and reads loosely typed values as numbers,
 * flags, ids and intensity texts. Every lookup ends in `member`, which answers null for a missing
 * key or a non-object, so callers need no type check of their own. Most readers take their keys in
 * order of preference and pass over a value they cannot use, while first_present stops at the
 * first key that exists. Returned pointers and views point into the caller's JSON or text and must
 * not outlive it.
 */
#include "tesk_net/adapter/fields.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tesk_core/estimate.hpp"
#include "adapter/number_text.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using tesk_util::text::trim;

bool has_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool has_suffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Floats, null, arrays and objects are never true, so 1.0 is false while 1 is true.
bool is_true_like(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // An unsigned value beyond the signed 64-bit range counts as false, not as merely non-zero.
      return u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case Json::value_t::string: {
      // Compared whole and case-sensitively after trimming: "Yes" is not in the list and reads as
      // false. Words for cancelled and final count as true for whichever key is asked.
      static constexpr std::array<std::string_view, 14> kWords = {
          "1",      "yes",    "true",   "True",   "TRUE",   "cancel", "canceled",
          "cancelled", "最終", "最终", "最終報", "最终报", "取消", "取消報"};
      const std::string_view t = trim(v.get_ref<const std::string&>());
      for (std::string_view w : kWords) {
        if (t == w) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The title used by the warning test: the first present title key's text, or
// empty when that key holds anything else.
std::string_view title_text(const Json& message) {
  const std::string* t = as_text(first_present(message, {"Title", "title", "infoTypeName", "alertflg"}));
  return t != nullptr ? std::string_view(*t) : std::string_view{};
}

}  // namespace

const Json* member(const Json& value, std::string_view key) {
  // The type test has to come first: get_ref throws when the value is not an object.
  if (!value.is_object()) return nullptr;
  const auto& obj = value.get_ref<const Json::object_t&>();
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

// A key holding null counts as present and ends the search, so a filled key later in the list is
// not reached.
const Json* first_present(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    if (const Json* m = member(value, k)) return m;
  }
  return nullptr;
}

const std::string* as_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

std::string_view strip_km(std::string_view text) {
  std::string_view s = trim(text);
  while (has_suffix(s, "km")) s.remove_suffix(2);
  while (has_suffix(s, "KM")) s.remove_suffix(2);
  // The second trim takes the blank that stood before the unit: " 10 km " becomes "10 km", then
  // "10 ", then "10". A mixed-case "Km" stays and makes the text unreadable as a number.
  return trim(s);
}

bool flag_true(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    if (const Json* m = member(value, k); m != nullptr && is_true_like(*m)) return true;
  }
  return false;
}

// Does not test for finiteness; callers that must refuse NaN and infinities check the result
// themselves. Integers above 2^53 may lose their last digits in the conversion.
std::optional<double> json_f64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string: {
      const std::string_view s = strip_km(value.get_ref<const std::string&>());
      if (s.empty() || s == "-" || s == "—") return std::nullopt;
      return tesk_util::num::parse_decimal(s);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> json_id_string(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    if (m == nullptr) continue;
    switch (m->type()) {
      case Json::value_t::string:
        // An empty text falls through to the next key. Any other text is returned untrimmed, so
        // blanks stay part of the id.
        if (!m->get_ref<const std::string&>().empty()) return m->get<std::string>();
        break;
      case Json::value_t::number_unsigned:
        return std::to_string(m->get<std::uint64_t>());
      case Json::value_t::number_integer:
        return std::to_string(m->get<std::int64_t>());
      case Json::value_t::number_float:
        // Rounded to a whole number first; under the default rounding mode a half goes to the even
        // neighbour, so 2.5 becomes 2.
        return whole_number_text(std::nearbyint(m->get<double>()));
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_intensity_raw(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    if (m == nullptr) continue;
    std::string text;
    if (m->is_number()) {
      // The dereference cannot fail: is_number covers exactly the three number types for which
      // json_f64 always returns a value.
      text = plain_number_text(*json_f64(*m));
    } else if (m->is_string()) {
      text = std::string(trim(m->get_ref<const std::string&>()));
    } else {
      continue;
    }
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

bool is_very_shallow_depth_text(std::string_view text) {
  const std::string_view stripped = strip_km(text);
  std::string s;
  s.reserve(stripped.size());
  static constexpr std::string_view kIdeographicSpace = "\u3000";
  // Drops ASCII and ideographic blanks inside the text too, so that "very shallow" becomes the 11
  // bytes "veryshallow" and matches below. The ideographic space is several bytes long and is
  // skipped as a unit.
  for (std::size_t i = 0; i < stripped.size();) {
    if (stripped[i] == ' ') {
      ++i;
    } else if (stripped.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
      i += kIdeographicSpace.size();
    } else {
      s.push_back(stripped[i++]);
    }
  }
  if (s == "极浅" || s == "極浅") return true;
  if (s.size() == 11 && tesk_util::text::ascii_iequals(s, "veryshallow")) return true;
  // These marks may stand anywhere in a longer text, whereas the English words above must be the
  // whole of it.
  for (std::string_view mark : {"ごく浅い", "ごく浅", "極浅い", "極浅", "极浅"}) {
    if (has_text(s, mark)) return true;
  }
  return false;
}

// The first key that looks unknown settles the answer, even if another key holds a good number. A
// number, a very shallow word or a value of another type decides nothing, and the search goes on.
bool field_looks_unknown(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    if (m == nullptr) continue;
    if (m->is_null()) return true;
    if (!m->is_string()) continue;
    const std::string& text = m->get_ref<const std::string&>();
    if (is_investigating_text(text)) return true;
    if (is_very_shallow_depth_text(text)) continue;
    // Text with nothing left besides the unit is not taken as a word for unknown; a dash is, since
    // it is not empty and json_f64 refuses it.
    if (strip_km(text).empty()) continue;
    if (json_f64(*m)) continue;
    return true;
  }
  return false;
}

tesk_core::estimate::FilledIntensity fill_record_intensity(tesk_core::IntensityKind kind,
                                                          std::optional<std::string_view> raw,
                                                          bool magnitude_unknown, double magnitude,
                                                          double depth_km) {
  if (!magnitude_unknown) {
    return tesk_core::estimate::fill_intensity(kind, raw, magnitude, depth_km);
  }
  const std::string_view t = raw ? trim(*raw) : std::string_view{};
  // With neither a magnitude nor a reported intensity there is nothing to compute from, so a
  // placeholder with level 0 is returned.
  if (t.empty()) return {.text = "调查中", .level = 0, .estimated = true};
  if (!is_investigating_text(t)) {
    return tesk_core::estimate::fill_intensity(kind, t, magnitude, depth_km);
  }
  // The Japanese spelling is shown in its Chinese form; other such words stay as sent. `estimated`
  // is false because the feed itself supplied the word.
  if (t == "調査中") return {.text = "调查中", .level = 0, .estimated = false};
  return {.text = std::string(t), .level = 0, .estimated = false};
}

// Any one sign is enough, and a false flag does not veto the others: {"isWarn": false} with a
// title containing "警報" is still a warning. The level decides only for the JMA scale, where 5
// passes and 4 does not.
bool eew_is_warn(const Json& message, std::uint8_t level, tesk_core::IntensityKind kind) {
  if (flag_true(message, {"isWarn", "is_warn", "warn"})) return true;
  const std::string_view title = title_text(message);
  if (has_text(title, "警報")) return true;
  if (title.size() == 7 && tesk_util::text::ascii_iequals(title, "warning")) return true;
  return kind == tesk_core::IntensityKind::Jma && level >= 5;
}

bool eew_is_assumption(const Json& message, std::string_view place) {
  if (flag_true(message, {"isAssumption", "is_assumption", "assumption", "isAssumed", "isPLUM",
                          "isPlum", "is_plum"})) {
    return true;
  }
  const auto marked = [](std::string_view s) {
    return has_text(s, "調査中") || has_text(s, "调查中") || has_text(s, "仮定");
  };
  if (marked(place)) return true;
  // Only the first of these keys that exists is examined; if it holds no text, the place name
  // passed in has already had its say and the answer is false.
  const std::string* hypo = as_text(first_present(message, {"Hypocenter", "hypocenter", "placeName"}));
  return hypo != nullptr && marked(*hypo);
}

// Applies only to a source containing "cenc" or equal to "beijing", in any ASCII case; others are
// never automatic. The English type words must match whole, while "自动" may stand inside a longer
// text.
bool cenc_is_auto(std::string_view source, const Json& message) {
  const std::string src = tesk_util::text::ascii_lower(source);
  if (!has_text(src, "cenc") && src != "beijing") return false;
  const std::string* type = as_text(first_present(message, {"type", "Type", "infoType"}));
  if (type == nullptr) return false;
  const std::string t = tesk_util::text::ascii_lower(trim(*type));
  return t == "auto" || t == "automatic" || has_text(t, "自动");
}

std::optional<double> first_f64(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    if (const Json* m = member(value, k)) {
      if (auto v = json_f64(*m)) return v;
    }
  }
  return std::nullopt;
}

// A value that cannot be read does not end the search: {"Depth": "不明", "depth": "10km"} with both
// keys asked in that order gives 10.
std::optional<double> first_depth(const Json& value, Keys keys) {
  for (std::string_view k : keys) {
    const Json* m = member(value, k);
    if (m == nullptr) continue;
    if (m->is_string() && is_very_shallow_depth_text(m->get_ref<const std::string&>())) return 0.0;
    if (auto v = json_f64(*m)) return v;
  }
  return std::nullopt;
}

}  // namespace tesk_net::adapter
