/*
 * Turns one tsunami notice, given as a JSON object, into a TsunamiInfo. parse_tesk_tsunami first
 * gathers the areas still under a notice, from a list or from free text, into an AreaList that
 * drops repeated names. Then it decides whether the notice is a cancellation, which has to come
 * second because some signs count just when no area is left. The grade is that of the highest
 * ranked area, or is read from level and title when there are none. The expiry comes from a time
 * field or, failing that, from the notice's prose. Nothing is kept between calls.
 */
#include "tesk_net/adapter/tsunami.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "adapter/common.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::adapter {
namespace {

using detail::contains;
using tesk_util::text::trim;

constexpr std::int64_t kMsThreshold = 1'000'000'000'000;  // above: milliseconds
constexpr std::int64_t kSecThreshold = 1'000'000'000;     // above: seconds
// Limits the names in the display text alone; the area list itself stays complete.
constexpr std::size_t kMaxAreaNames = 8;

// A grade other than the three named ones, "Forecast" among them, gets the forecast title.
std::string_view title_of(std::string_view grade) {
  if (grade == "MajorWarning") return "大海啸警报";
  if (grade == "Warning") return "海啸警报";
  if (grade == "Watch") return "海啸注意报";
  return "海啸预报";
}

// The view points into the JSON value and is valid as long as that is. A missing or non-text value
// reads as empty, so callers can search it without a test.
std::string_view text_or_empty(const Json* v) {
  const std::string* t = as_text(v);
  return t != nullptr ? std::string_view(*t) : std::string_view{};
}

// A numeric time: above 10^12 milliseconds, above 10^9 seconds, else nothing.
std::optional<std::int64_t> numeric_time(const Json& v) {
  std::int64_t n = 0;
  if (v.is_number_unsigned()) {
    // Unsigned numbers can exceed the signed range, so they are clamped to its top; a plain cast
    // could turn a huge value negative.
    const auto u = v.get<std::uint64_t>();
    n = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    // Casting a double outside the integer's range is undefined in C++, hence the saturating cast.
    n = tesk_util::num::saturating_cast<std::int64_t>(v.get<double>());
  } else {
    return std::nullopt;
  }
  if (n > kMsThreshold) return n;
  // n is at most 10^12 here, so the product is at most 10^15 and cannot overflow.
  if (n > kSecThreshold) return n * 1000;
  return std::nullopt;
}

// The first area of a name wins. Names are remembered in a hash set: a frame
// may carry hundreds of thousands of areas, and a scan of the list for every
// new name would stall the feed thread for minutes.
struct AreaList {
  // Counts the names it compares, so a test can tell a lookup from a scan.
  struct CountingEqual {
    std::uint64_t* count;
    bool operator()(const std::string& a, const std::string& b) const {
      ++*count;
      return a == b;
    }
  };
  TsunamiAreaWork work;
  std::vector<tesk_core::TsunamiArea> areas;
  // The comparer points at this object's own counter. A copied or moved AreaList would go on
  // counting in the old object, so keep it where it was made.
  std::unordered_set<std::string, std::hash<std::string>, CountingEqual> seen{
      0, std::hash<std::string>{}, CountingEqual{&work.name_comparisons}};
  void add(std::string name, std::string_view grade) {
    // The set takes a copy of the name, which leaves the original free to be moved into the list.
    // Adding one name as "Warning" and then as "Watch" keeps "Warning".
    if (!seen.insert(name).second) return;
    areas.push_back({std::move(name), std::string(grade)});
  }
};

// The next line feed, "；" or ";" at or after `from`, and its length; npos when
// there is none. One scan of the text, however many pieces it holds.
std::size_t next_separator(std::string_view text, std::size_t from, std::size_t& length, std::uint64_t& searched) {
  static constexpr std::string_view kWide = "；";
  // \xEF is the first byte of the wide semicolon but also of other characters, such as the wide
  // bracket "（". A hit on it is therefore checked in full below, and the search goes on if it is
  // something else.
  static constexpr std::string_view kFirstBytes = "\n;\xEF";
  for (std::size_t at = text.find_first_of(kFirstBytes, from); at != std::string_view::npos;
       at = text.find_first_of(kFirstBytes, at + 1)) {
    if (text[at] != kWide[0]) {
      length = 1;
      // Counts the bytes from `from` up to and including the match: for "ab;c" searched from 0
      // that is 3.
      searched += at + 1 - from;
      return at;
    }
    if (text.substr(at).starts_with(kWide)) {
      length = kWide.size();
      searched += at + 1 - from;
      return at;
    }
  }
  length = 0;
  // With no separator left the whole rest was read. The min keeps a start beyond the end from
  // wrapping the difference.
  searched += text.size() - std::min(from, text.size());
  return std::string_view::npos;
}

// Collects the areas of a structured list that are still under a notice. Leaving out the ended
// ones matters beyond display: a list with nothing else in it counts as having no areas, which
// lets further cancellation signs apply.
void areas_from_list(const Json& list, AreaList& out) {
  for (const Json& element : list) {
    const std::string name(trim(text_or_empty(member(element, "name"))));
    // The size is in bytes, so this drops empty and one-letter ASCII names but keeps a single
    // Chinese or Japanese character, which takes three.
    if (name.size() <= 1) continue;
    if (flag_true(element, {"cleared"})) continue;
    const std::string_view kind = text_or_empty(member(element, "kind"));
    const std::string* kind_code = as_text(member(element, "kindCode"));
    // No tsunami, lifted, switched to another grade, or expired: in none of these does the area's
    // entry stand any longer.
    if (kind == "津波なし" || (kind_code != nullptr && *kind_code == "00") ||
        contains(kind, "解除") || contains(kind, "切替") || contains(kind, "失効")) {
      continue;
    }
    out.add(name, tsunami_kind_to_grade(kind));
  }
}

// Reads areas from prose, one per piece between separators. For "・岩手県 津波警報" the bullet goes, the
// whole piece gives the grade "Warning", and the text before the blank gives the name "岩手県".
void areas_from_text(std::string_view text, AreaList& out) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t skip = 0;
    // npos is cut down to the text's length, and skip is 0 in that case, so `from` lands on the
    // end and the loop stops.
    const std::size_t cut = std::min(next_separator(text, from, skip, out.work.text_bytes_searched), text.size());
    std::string_view piece = trim(text.substr(from, cut - from));
    from = cut + skip;
    if (piece.empty()) continue;
    // Bullets in front of an area name.
    while (true) {
      if (piece.starts_with(' ') || piece.starts_with('-')) {
        piece.remove_prefix(1);
      } else if (piece.starts_with("・") || piece.starts_with("•")) {
        // Both bullets take three bytes in UTF-8.
        piece.remove_prefix(3);
      } else {
        break;
      }
    }
    // The grade has to be read from the whole piece, since its words usually follow the name that
    // is cut out next.
    const std::string_view grade = tsunami_kind_to_grade(piece);
    const std::size_t end = piece.find_first_of("\t[ ");
    const std::string_view name = trim(piece.substr(0, end));
    if (name.size() <= 1) continue;
    out.add(std::string(name), grade);
  }
}

// Expiry written in a notice's text after one of its markers: the first 14
// digits after the marker as YYYYMMDDhhmmss (minutes-only texts padded). The
// Chinese marker is read as China time, the Japanese ones as Japan time.
std::optional<std::int64_t> expiry_from_text(std::string_view text) {
  struct Marker {
    std::string_view text;
    std::int64_t offset_ms;
  };
  static constexpr std::array<Marker, 4> kMarkers = {{
      {"有效期至", 8 * 3'600'000},
      {"解除予定", 9 * 3'600'000},
      {"解除予定時刻", 9 * 3'600'000},
      {"まで有効", 9 * 3'600'000},
  }};
  // Markers are tried in the order of the table, not of their place in the text. One without a
  // usable time after it gives way to the next.
  for (const Marker& marker : kMarkers) {
    const std::size_t at = text.find(marker.text);
    if (at == std::string_view::npos) continue;
    std::string digits;
    // Anything between the digits is passed over, so separators do not matter, but the parts of
    // the time must be zero-padded for the fixed positions below to fit.
    for (char c : text.substr(at)) {
      if (c >= '0' && c <= '9') {
        digits.push_back(c);
        if (digits.size() == 14) break;
      }
    }
    if (digits.size() < 12) continue;
    // Twelve or thirteen digits are filled up with zeros; twelve end at the minute, so the seconds
    // become 00.
    digits.resize(14, '0');
    const auto num = [&](std::size_t from, std::size_t len) {
      std::int64_t v = 0;
      for (std::size_t i = from; i < from + len; ++i) v = v * 10 + (digits[i] - '0');
      return v;
    };
    const std::int64_t y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2),
                       s = num(12, 2);
    if (!time_parse::is_valid_date(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) || h > 23 ||
        mi > 59 || s > 59) {
      continue;
    }
    const std::int64_t days =
        time_parse::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The written time is local, so the offset is taken off to get UTC: 09:00 in Japan is
    // 32,400,000 ms into the day, minus 32,400,000, which is midnight UTC.
    return days * 86'400'000 + ((h * 60 + mi) * 60 + s) * 1000 - marker.offset_ms;
  }
  return std::nullopt;
}

}  // namespace

std::string_view tsunami_kind_to_grade(std::string_view text) {
  // Must stay ahead of the plain warning words: "大津波警報" contains "津波警報" as well and would come out
  // one grade too low.
  if (contains(text, "大津波") || contains(text, "大海啸")) return "MajorWarning";
  for (std::string_view w : {"津波警報", "海啸警报", "警報", "警报", "Warning"}) {
    if (contains(text, w)) return "Warning";
  }
  for (std::string_view w : {"注意", "Watch", "Advisory"}) {
    if (contains(text, w)) return "Watch";
  }
  // Text without any of the words, empty text included, counts as a forecast.
  return "Forecast";
}

// Orders the grades by severity for comparison; an unknown grade ranks 0, below a forecast.
std::uint8_t tsunami_grade_rank(std::string_view grade) {
  if (grade == "MajorWarning" || grade == "Major") return 4;
  if (grade == "Warning") return 3;
  if (grade == "Watch") return 2;
  if (grade == "Forecast" || grade == "forecast") return 1;
  return 0;
}

std::string_view tesk_tsunami_grade(std::string_view level, std::string_view title) {
  // The strongest word in either text wins. The result is a view of a literal and not of the
  // temporary string, so it may be returned.
  return tsunami_kind_to_grade(fmt::format("{} {}", level, title));
}

// Gives 0 when no expiry can be found. A key whose value does not read as a time does not end the
// search; the next key is tried, and the prose comes last.
std::int64_t parse_tsunami_expire_ms(const Json& item) {
  for (std::string_view key : {"endTime", "expireTime", "expire_ms", "validUntil", "until", "cancelTime"}) {
    const Json* v = member(item, key);
    if (v == nullptr) continue;
    if (v->is_number()) {
      if (auto t = numeric_time(*v)) return *t;
    } else if (v->is_string()) {
      if (auto t = time_parse::parse_time_str(v->get_ref<const std::string&>())) return *t;
    }
  }
  const Json* text = first_present(item, {"description", "text", "content"});
  if (text == nullptr || !text->is_string()) return 0;
  return expiry_from_text(text->get_ref<const std::string&>()).value_or(0);
}

tesk_core::TsunamiInfo parse_tesk_tsunami(const Json& item, TsunamiAreaWork* work) {
  const std::string_view title = text_or_empty(member(item, "title"));
  const std::string_view level = text_or_empty(member(item, "level"));
  // These signs cancel the notice whatever areas it lists.
  const bool cancel_sign = flag_true(item, {"cancel", "isCancel", "isCanceled", "isCancelled"}) ||
                           contains(text_or_empty(first_present(item, {"infoTypeName", "infoType"})), "取消") ||
                           contains(title, "取消");

  AreaList areas;
  // A list under "area" is final even when it is empty: the prose is consulted just when "area" is
  // not a list.
  if (const Json* area = member(item, "area"); area != nullptr && area->is_array()) {
    areas_from_list(*area, areas);
  } else if (const std::string* text = as_text(first_present(item, {"area", "description", "place"}));
             text != nullptr && !text->empty() && *text != "—") {
    areas_from_text(*text, areas);
  }

  const bool no_areas = areas.areas.empty();
  // A title may announce a lifting for some areas while others stay under warning, so the title
  // and the cleared flag count only when no area is left. A level that says so counts in either
  // case.
  const bool is_cancel = cancel_sign || (no_areas && flag_true(item, {"cleared"})) ||
                         contains(level, "解除") || (no_areas && contains(title, "解除"));

  tesk_core::TsunamiInfo info;
  if (is_cancel) {
    info.grade = "Cancel";
    info.title = "海啸情报解除";
  } else {
    std::string_view grade;
    if (!no_areas) {
      std::uint8_t best = 0;
      for (const auto& a : areas.areas) {
        const std::uint8_t rank = tsunami_grade_rank(a.grade);
        // With the grades Watch, Warning, Forecast the ranks are 2, 3, 1 and Warning is kept.
        // Among equal ranks the first stays, and the empty test lets even a rank of 0 be taken.
        if (grade.empty() || rank > best) {
          grade = a.grade;
          best = rank;
        }
      }
    } else {
      grade = tesk_tsunami_grade(level, title);
    }
    // grade may be a view into an area's string, so it is copied here, before the areas are moved
    // out below.
    info.grade = std::string(grade);
    info.title = std::string(title_of(grade));
  }
  if (no_areas) {
    info.area_text = "—";
  } else {
    for (std::size_t i = 0; i < areas.areas.size() && i < kMaxAreaNames; ++i) {
      if (i > 0) info.area_text += "、";
      info.area_text += areas.areas[i].name;
    }
  }
  info.areas = std::move(areas.areas);
  if (work != nullptr) *work = areas.work;
  info.source = "tesk";
  if (const Json* origin = member(item, "originTime")) {
    if (origin->is_string()) {
      info.issued_ms = time_parse::parse_time_str(origin->get_ref<const std::string&>()).value_or(0);
    } else if (origin->is_number()) {
      info.issued_ms = numeric_time(*origin).value_or(0);
    }
  }
  info.expire_ms = parse_tsunami_expire_ms(item);
  info.is_cancel = is_cancel;
  info.priority = 3;
  return info;
}

}  // namespace tesk_net::adapter
