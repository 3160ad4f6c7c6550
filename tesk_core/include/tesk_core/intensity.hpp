#pragma once
// Intensity scales and their texts: feed texts become levels, levels and
// instrumental values become display texts, and a report's intensity is
// re-expressed on the scale the user prefers. Pure functions, any thread.
//
// Jma levels 0..9 stand for "0" "1" "2" "3" "4" "5弱" "5强" "6弱" "6强" "7";
// Cn levels 1..12 for the single characters Ⅰ..Ⅻ (0 = no level).
// Instrumental values below -3.0 or non-finite are "no value".

#include <cstdint>
#include <string>
#include <string_view>

#include "tesk_core/intensity_kind.hpp"

namespace tesk_core::intensity {

// The missing-value mark.
inline constexpr std::string_view kNoValue = "—";

// Level 0..9 of a JMA-style text: scale texts in their written forms
// ("5弱", "5強", "6-", "5−", full-width digits) and P2PQuake's scale codes
// ("45" → 5); the instrumental bands "-1" to "-3" are 0. Anything unreadable
// is 0.
std::uint8_t jma_shindo_level(std::string_view text);

// Level 1..12 of a Chinese-scale text (Roman numerals, digits, decimals
// rounded and clamped). A text that is not a number is 1; "NaN" is 0.
std::uint8_t cn_intensity_level(std::string_view text);

// The text is a reading of the scale: one of the forms its level function
// reads (JMA "0" and "０" among them, and the instrumental bands "-1", "-2"
// and "-3" below it), not a text that function only falls back on (blank,
// "//", "unknown", "不明", a number off the scale, NaN). A level-0 report
// whose text is no reading has no intensity to show.
bool is_scale_reading(IntensityKind kind, std::string_view text);

// One text for every way feeds write the same intensity, for telling whether
// two reports say the same: a reading of the scale becomes its level's
// canonical text ("5強", "5+" and "5强" all "5强"; "Ⅴ", "5" and "V" all "Ⅴ";
// the bands below JMA 0 stay apart), every placeholder word ("不明", "调查中",
// "調査中", "-" …) one mark, and any other text itself, trimmed.
std::string comparable_intensity_text(IntensityKind kind, std::string_view text);

// "Ⅰ" for 0 and 1, "Ⅱ".."Ⅺ", "Ⅻ" from 12 up. Static text.
std::string_view cn_intensity_text(std::uint8_t level);

// Canonical Jma text of a level; "7" from 9 up. Static text.
std::string_view jma_level_text(std::uint8_t level);

// Jma-scale text of an instrumental value: "—", "-3".."0", "1".."4", "5弱"…"7".
std::string instrumental_display_text(double value);

// The value (at most 7) rounded to half steps: "3", "3.5", "-2.5"; "-" for none.
std::string instrumental_half_step_text(double value);

struct ScaledIntensity {
  IntensityKind kind = IntensityKind::Jma;
  std::uint8_t level = 0;
  std::string text;

  friend bool operator==(const ScaledIntensity&, const ScaledIntensity&) = default;
};

// What to display for a report's intensity under the user's preference word
// ("cn", "jma"; anything else, such as "auto", keeps the report's scale).
// The word is trimmed and compared in ASCII case.
ScaledIntensity prefer_intensity_scale(IntensityKind kind, std::uint8_t level,
                                       std::string_view text, std::string_view preference);

// Jma for the JMA and CWA families, Cn for every other.
IntensityKind intensity_kind_for_agency(std::string_view source);

}  // namespace tesk_core::intensity
