/*
 * Turns the intensity texts of reports into numeric levels and levels back into display texts, on
 * two scales: a JMA one with levels 0 to 9 and a Chinese one with levels 1 to 12. Two private
 * readers do the parsing and return nothing for text they cannot read; the public functions wrap
 * them and differ mainly in what they put in place of that nothing. Other functions band raw
 * instrumental values into texts, or restate a level on the scale a preference asks for. There is
 * no mutable state, so calls may come in any order.
 */
#include "tesk_core/intensity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "tesk_core/agency.hpp"
#include "tesk_core/unknown_word.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_core::intensity {
namespace {

constexpr std::array<std::string_view, 12> kRoman = {
    "Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ",
};
constexpr std::array<std::string_view, 12> kAsciiRoman = {
    "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII",
};
// Indexed by level, so the order is the mapping: level 5 is "5弱", level 8 is "6强" and level 9 is
// "7". A level is therefore not the digit it shows.
constexpr std::array<std::string_view, 10> kJmaTexts = {
    "0", "1", "2", "3", "4", "5弱", "5强", "6弱", "6强", "7",
};

struct TextLevel {
  std::string_view text;
  std::uint8_t level;
};

// Scale texts after 弱 → "-" and 强/強 → "+".
constexpr std::array<TextLevel, 21> kJmaExact = {{
    {"0", 0},  {"1", 1},  {"2", 2},  {"3", 3},
    {"4", 4},  {"7", 9},  {"5-", 5}, {"5+", 6}, {"6-", 7}, {"6+", 8},
    {"5−", 5}, {"6−", 7},  // U+2212 minus sign
    {"０", 0}, {"１", 1}, {"２", 2}, {"３", 3}, {"４", 4}, {"７", 9},
    // The instrumental bands below 0 that station readings show.
    {"-1", 0}, {"-2", 0}, {"-3", 0},
}};

// 弱 becomes "-", 强 and 強 become "+"; every other byte is kept.
std::string ascii_grade_marks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("弱")) {
      out += '-';
      i += std::string_view("弱").size();
    } else if (rest.starts_with("强") || rest.starts_with("強")) {
      out += '+';
      // Both characters take three bytes in UTF-8, so one size serves for either and the loop
      // never stops inside a character.
      i += std::string_view("强").size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The level of a JMA-style text that reads as one of the scale's texts or
// codes; none for a text the level only falls back to 0 on (a blank, a
// lone mark, a word, a number off the scale).
std::optional<std::uint8_t> jma_reading(std::string_view text) {
  const std::string s = ascii_grade_marks(tesk_util::text::trim(text));
  // The table goes before the number parsing because "7" means level 9 here, while the plain-digit
  // rule below would make it level 7.
  for (const TextLevel& row : kJmaExact) {
    if (row.text == s) return row.level;
  }
  const auto n = tesk_util::num::parse_int<std::int32_t>(s);
  if (!n) return std::nullopt;
  switch (*n) {
    // P2PQuake scale codes.
    case 10: return 1;
    case 20: return 2;
    case 30: return 3;
    case 40: return 4;
    case 45: return 5;
    case 50: return 6;
    case 55: return 7;
    case 60: return 8;
    case 70: return 9;
    default: break;
  }
  // Other one-digit numbers are taken as the level itself, so a bare "5" gives level 5, shown as
  // "5弱".
  if (*n >= 0 && *n <= 9) return static_cast<std::uint8_t>(*n);
  return std::nullopt;
}

// The level of a Chinese-scale numeral or number; 0 for NaN, which parses as
// a number but names no level; none for a text that is not a number.
std::optional<std::uint8_t> cn_reading(std::string_view text) {
  const std::string_view s = tesk_util::text::trim(text);
  for (std::size_t i = 0; i < kRoman.size(); ++i) {
    if (s == kRoman[i]) return static_cast<std::uint8_t>(i + 1);
  }
  const std::string upper = tesk_util::text::ascii_upper(s);
  for (std::size_t i = 0; i < kAsciiRoman.size(); ++i) {
    if (upper == kAsciiRoman[i] || upper == std::to_string(i + 1)) {
      return static_cast<std::uint8_t>(i + 1);
    }
  }
  const auto v = tesk_util::num::parse_decimal(s);
  if (!v) return std::nullopt;
  if (std::isnan(*v)) return 0;
  // Rounds to the nearest level and then clamps: "7.6" gives 8, "0" gives 1 and "15" gives 12.
  return tesk_util::num::saturating_round<std::uint8_t>(std::clamp(std::round(*v), 1.0, 12.0));
}

}  // namespace

std::uint8_t jma_shindo_level(std::string_view text) { return jma_reading(text).value_or(0); }

// The fallback 1 stands in only for text that is not a number; a parsed NaN keeps its 0.
std::uint8_t cn_intensity_level(std::string_view text) { return cn_reading(text).value_or(1); }

bool is_scale_reading(IntensityKind kind, std::string_view text) {
  // Both an unreadable text and NaN end up as 0 here, and real Chinese-scale levels start at 1, so
  // one test rejects both.
  if (kind == IntensityKind::Cn) return cn_reading(text).value_or(0) != 0;
  return jma_reading(text).has_value();
}

// Gives different spellings of one reading the same text so that they compare equal: "5+", "5強"
// and the code "50" all become "5强". Text that names no level comes back trimmed but otherwise
// unchanged, so two different unknown words stay different.
std::string comparable_intensity_text(IntensityKind kind, std::string_view text) {
  const std::string_view t = tesk_util::text::trim(text);
  if (is_investigating_text(t)) return "调查中";
  if (kind == IntensityKind::Cn) {
    const std::uint8_t level = cn_reading(t).value_or(0);
    return level != 0 ? std::string(cn_intensity_text(level)) : std::string(t);
  }
  const auto level = jma_reading(t);
  if (!level) return std::string(t);
  // "0" and "０" are one reading; the instrumental bands below it are not.
  if (*level == 0 && t.starts_with('-')) return std::string(t);
  return std::string(jma_level_text(*level));
}

std::string_view cn_intensity_text(std::uint8_t level) {
  // Levels count from 1 and the array from 0; the clamp turns level 0 into 1, which keeps the
  // subtraction below from wrapping around.
  const std::size_t i = std::clamp<std::size_t>(level, 1, kRoman.size());
  return kRoman[i - 1];
}

std::string_view jma_level_text(std::uint8_t level) {
  return kJmaTexts[std::min<std::size_t>(level, kJmaTexts.size() - 1)];
}

std::string instrumental_display_text(double value) {
  if (!std::isfinite(value) || value < -3.0) return std::string(kNoValue);
  if (value < 0.5) {
    // Through an integer so that -0.4 reads "0", never "-0".
    return std::to_string(tesk_util::num::saturating_round<int>(value));
  }
  constexpr std::array<double, 8> kBounds = {1.5, 2.5, 3.5, 4.5, 5.0, 5.5, 6.0, 6.5};
  // Each bound is the exclusive top of its band, and the index is shifted by one because "0" was
  // handled above. 4.5 fails the first four bounds, passes 5.0 at index 4 and reads "5弱"; 6.5 and
  // more leave the loop as "7".
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    if (value < kBounds[i]) return std::string(kJmaTexts[i + 1]);
  }
  return std::string(kJmaTexts.back());
}

std::string instrumental_half_step_text(double value) {
  if (!std::isfinite(value) || value < -3.0) return "-";
  // Doubling, rounding and halving snaps to the nearest half: 4.3 becomes 8.6, then 9, then 4.5.
  // Values over 7 are capped first.
  const double h = std::round(2.0 * std::min(value, 7.0)) / 2.0;
  // Whole steps go through an integer, so 4.0 reads "4", and a small negative such as -0.2 reads
  // "0" without a sign.
  if (std::fabs(h - std::trunc(h)) < 1e-9) {
    return std::to_string(tesk_util::num::saturating_cast<int>(h));
  }
  return tesk_util::num::fixed(h, 1);
}

namespace {

std::string own_scale_text(IntensityKind kind, std::uint8_t level, std::string_view text) {
  // A text that came with the reading wins over the level's own and is returned as given,
  // untrimmed; the level only fills in for a blank.
  if (!tesk_util::text::is_blank(text)) return std::string(text);
  return std::string(kind == IntensityKind::Cn ? cn_intensity_text(level) : jma_level_text(level));
}

}  // namespace

// Only a Chinese-scale reading is ever converted, and only for the preference "jma". A JMA reading
// stays on its scale under every preference, though "jma" replaces its text with the standard one
// for its level. The preference is matched without regard to case or surrounding blanks.
ScaledIntensity prefer_intensity_scale(IntensityKind kind, std::uint8_t level,
                                       std::string_view text, std::string_view preference) {
  const std::string word = tesk_util::text::ascii_lower(tesk_util::text::trim(preference));
  const bool cn = kind == IntensityKind::Cn;
  if (word == "cn") {
    if (cn) {
      const auto l = static_cast<std::uint8_t>(level == 0 ? 1 : std::min<int>(level, 12));
      return {IntensityKind::Cn, l, std::string(cn_intensity_text(l))};
    }
    const auto l = static_cast<std::uint8_t>(std::min<int>(level, 9));
    return {IntensityKind::Jma, l, own_scale_text(kind, level, text)};
  }
  if (word == "jma") {
    std::uint8_t l = 0;
    if (cn) {
      const int n = std::min<int>(level, 12);
      // Shifts down by one and caps at 9: Chinese level 6 becomes level 5, "5弱", and levels 10 to
      // 12 all become 9, "7". Level 0 is kept apart so that it does not go negative.
      l = static_cast<std::uint8_t>(n == 0 ? 0 : std::min(n - 1, 9));
    } else {
      l = static_cast<std::uint8_t>(std::min<int>(level, 9));
    }
    return {IntensityKind::Jma, l, std::string(jma_level_text(l))};
  }
  // Any other preference leaves the kind and level as they came, with no clamping.
  return {kind, level, own_scale_text(kind, level, text)};
}

IntensityKind intensity_kind_for_agency(std::string_view source) {
  const AgencyFamily f = agency::agency_family(source);
  return (f == AgencyFamily::Jma || f == AgencyFamily::Cwa) ? IntensityKind::Jma : IntensityKind::Cn;
}

}  // namespace tesk_core::intensity
