/*
 * Names an epicentre from its coordinates using two data files, or keeps the text the feed sent.
 * load_from_dir parses both files into a private FeGeo and then swaps it into the shared state
 * under the exclusive lock; fix_place reads that state under a shared lock, so lookups go on while
 * files are being parsed. A lookup tries the one-degree grid, then small named boxes, then larger
 * ones, and ends in the feed's own text. With empty tables it goes straight through to that last
 * step.
 */
#include "tesk_net/place.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include <spdlog/spdlog.h>

#include "log.hpp"
#include "tesk_net/json.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::place {
namespace {

using tesk_util::text::trim;

constexpr std::string_view kUnknownPlace = "未知地区";
constexpr std::string_view kNumbersMarker = "const feNumbers = [";
constexpr std::string_view kNamesMarker = "const feNames = [";
// One row per degree of latitude: 180 rows cover -90 to 90. parse_fe_txt refuses a table with
// fewer.
constexpr std::size_t kMinRows = 180;
// Areas are in square degrees, latitude span times longitude span: 8.0 still admits a box of 2 by
// 4 degrees, 80.0 one of 8 by 10.
constexpr double kFirstPassMaxArea = 8.0;
constexpr double kSecondPassMaxArea = 80.0;

// Feed sources whose own place text is authoritative: national and provincial
// agencies that name their epicentres in the reader's language already.
bool keeps_feed_place(std::string_view source) {
  // Folding case and '_' lets one spelling in the lists below serve several: " cea_pr " is
  // compared as "CEA-PR".
  std::string key = tesk_util::text::ascii_upper(trim(source));
  for (char& c : key) {
    if (c == '_') c = '-';
  }
  // These words count anywhere in the key, so "p2p_quake" matches through "P2P".
  for (std::string_view word :
       {"JMA", "P2P", "CWA", "HKO", "CENC", "BEIJING", "YUNNAN", "NINGXIA", "FSSN"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  // CEA counts only as the whole key or in front of '-' or ':'. Searched for anywhere, it would
  // also be found inside a word such as "OCEAN".
  for (std::string_view prefix : {"CEA-PR", "CEA-", "CEA:"}) {
    if (key.starts_with(prefix)) return true;
  }
  return key == "CEA";
}

// Expects text that is already trimmed; the placeholder keeps this path from returning an empty
// string.
std::string fallback(std::string_view trimmed) {
  return trimmed.empty() ? std::string(kUnknownPlace) : std::string(trimmed);
}

std::optional<std::string> grid_name(const FeGeo& data, double lat, double lon) {
  if (data.grid.empty() || data.names.empty()) return std::nullopt;
  // Keeps the sums below from going negative before the cast to an unsigned index: -95 becomes
  // -90, row 0. NaN would pass through the clamp, so fix_place_in turns it away first.
  const double clat = std::clamp(lat, -90.0, 90.0);
  const double clon = std::clamp(lon, -180.0, 180.0);
  // floor() first: the sum lat + 90 rounds up to the next whole degree for
  // values just below one (89.99999999999999 + 90 is 180.0), one cell too far.
  const std::size_t row = clat < 90.0 ? static_cast<std::size_t>(std::floor(clat) + 90.0) : 179;
  // Longitude 180 itself would give column 360, one past the last, so it shares column 359.
  const std::size_t col = clon < 180.0 ? static_cast<std::size_t>(std::floor(clon) + 180.0) : 359;
  // Rows are checked one by one because the parser does not make them equally long.
  if (row >= data.grid.size() || col >= data.grid[row].size()) return std::nullopt;
  const std::int32_t n = data.grid[row][col];
  // Cell numbers count from 1: a 1 means names[0]. Zero, negative numbers and numbers past the
  // list mean no name.
  if (n < 1 || static_cast<std::size_t>(n) > data.names.size()) return std::nullopt;
  const std::string_view name = trim(data.names[static_cast<std::size_t>(n) - 1]);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Finds the smallest box that holds the point, edges included, and is no larger than `max_area`;
// of two equal boxes the earlier wins. The result points into `regions`, so it must be used before
// that vector changes or its lock is released.
const FeRegion* smallest_region(const std::vector<FeRegion>& regions, double lat, double lon,
                                double max_area) {
  const FeRegion* best = nullptr;
  double best_area = 0.0;
  for (const FeRegion& r : regions) {
    if (!(r.lat_min <= lat && lat <= r.lat_max && r.lon_min <= lon && lon <= r.lon_max)) continue;
    const double area = (r.lon_max - r.lon_min) * (r.lat_max - r.lat_min);
    if (!(area <= max_area)) continue;
    if (best == nullptr || area < best_area) {
      best = &r;
      best_area = area;
    }
  }
  return best;
}

// A folder or a file that cannot be read reports the system's reason, not a
// parse failure of empty text; a named pipe cannot hold up the start.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string& error) {
  // load_from_dir uses one string for both files; clearing it keeps the first file's reason out of
  // the second's log line.
  error.clear();
  auto bytes = tesk_util::file::read_regular_file(path);
  if (!bytes) {
    error = bytes.error().display();
    return std::nullopt;
  }
  std::string text = std::move(*bytes);
  if (!tesk_util::text::is_valid_utf8(text)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

// Integers and fractions both pass and become double; a number written as a string does not.
std::optional<double> region_number(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Accepts a region as a five-element array or as an object with the same five fields, where
// additional keys are ignored. Each nullopt comes with a reason in `error`; `index` serves only to
// name the culprit there.
std::optional<FeRegion> region_from(const nlohmann::json& v, std::string& error, std::size_t index) {
  FeRegion r;
  if (v.is_array()) {
    if (v.size() != 5) {
      error = fmt::format("regions[{}]: invalid length {}, expected 5 values", index, v.size());
      return std::nullopt;
    }
    if (!v[0].is_string()) {
      error = fmt::format("regions[{}]: invalid type for `name`, expected a string", index);
      return std::nullopt;
    }
    r.name = v[0].get<std::string>();
    // The order of these pointers is the array layout: name, lat_min, lat_max, lon_min, lon_max.
    // Element k + 1 fills fields[k].
    double* fields[] = {&r.lat_min, &r.lat_max, &r.lon_min, &r.lon_max};
    for (std::size_t k = 0; k < 4; ++k) {
      auto n = region_number(v[k + 1]);
      if (!n) {
        error = fmt::format("regions[{}]: invalid type, expected a number", index);
        return std::nullopt;
      }
      *fields[k] = *n;
    }
    return r;
  }
  if (!v.is_object()) {
    error = fmt::format("regions[{}]: invalid type, expected a region", index);
    return std::nullopt;
  }
  const auto name = v.find("name");
  if (name == v.end()) {
    error = fmt::format("regions[{}]: missing field `name`", index);
    return std::nullopt;
  }
  if (!name->is_string()) {
    error = fmt::format("regions[{}]: invalid type for `name`, expected a string", index);
    return std::nullopt;
  }
  r.name = name->get<std::string>();
  const std::pair<const char*, double*> fields[] = {
      {"lat_min", &r.lat_min}, {"lat_max", &r.lat_max}, {"lon_min", &r.lon_min}, {"lon_max", &r.lon_max}};
  for (const auto& [key, out] : fields) {
    const auto it = v.find(key);
    if (it == v.end()) {
      error = fmt::format("regions[{}]: missing field `{}`", index, key);
      return std::nullopt;
    }
    auto n = region_number(*it);
    if (!n) {
      error = fmt::format("regions[{}]: invalid type for `{}`, expected a number", index, key);
      return std::nullopt;
    }
    *out = *n;
  }
  return r;
}

}  // namespace

// Built on first use, which the language makes safe between threads. The contents are guarded by
// the object's own `lock`, which callers must take.
FeShared& geo() {
  static FeShared fe;
  return fe;
}

// Scans for the two markers and the brackets and quotes after them instead of parsing script. The
// numbers have to come before the names, since the text between the markers is taken as the grid.
std::optional<FeText> parse_fe_txt(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const std::size_t numbers_at = text.find(kNumbersMarker);
  if (numbers_at == std::string_view::npos) return std::nullopt;
  const std::size_t names_at = text.find(kNamesMarker);
  if (names_at == std::string_view::npos || names_at < numbers_at) return std::nullopt;

  FeText out;
  const std::size_t numbers_begin = numbers_at + kNumbersMarker.size();
  const std::string_view numbers =
      names_at >= numbers_begin ? text.substr(numbers_begin, names_at - numbers_begin)
                                : std::string_view{};
  std::size_t pos = 0;
  while (true) {
    // The marker already consumed the outer '[', so each '[' found here opens a row: "[1, 2], [3]"
    // yields {1, 2} and {3}.
    const std::size_t open = numbers.find('[', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = numbers.find(']', open + 1);
    if (close == std::string_view::npos) break;
    std::vector<std::int32_t> row;
    std::string_view inner = numbers.substr(open + 1, close - open - 1);
    while (true) {
      // Without a further comma substr takes the rest, which is the last cell. Cells that are not
      // integers are left out, so the empty one after a trailing comma adds nothing.
      const std::size_t comma = inner.find(',');
      if (auto cell = tesk_util::num::parse_int<std::int32_t>(trim(inner.substr(0, comma)))) row.push_back(*cell);
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    if (!row.empty()) out.grid.push_back(std::move(row));
    pos = close + 1;
  }

  std::string_view names = text.substr(names_at + kNamesMarker.size());
  while (true) {
    // Order matters here: the position in this list is what the grid's numbers refer to. Backslash
    // escapes are not interpreted.
    const std::size_t open = names.find('"');
    if (open == std::string_view::npos) break;
    const std::size_t close = names.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.names.emplace_back(names.substr(open + 1, close - open - 1));
    names.remove_prefix(close + 1);
  }

  if (out.grid.size() < kMinRows || out.names.empty()) return std::nullopt;
  return out;
}

// Takes either an object with "regions" or a one-element array holding the list. A single bad
// region rejects the whole file, so the caller never gets a partial list. `error` may be null.
std::optional<RegionFile> parse_region_file(std::string_view text, std::string* error) {
  std::string why;
  auto root = json::parse(text, {.reject_duplicate_keys = true}, &why);
  const auto fail = [&](std::string reason) -> std::optional<RegionFile> {
    if (error != nullptr) *error = std::move(reason);
    return std::nullopt;
  };
  if (!root) return fail(why);
  const nlohmann::json* list = nullptr;
  if (root->is_object()) {
    const auto it = root->find("regions");
    if (it == root->end()) return fail("missing field `regions`");
    list = &*it;
  } else if (root->is_array()) {
    if (root->size() != 1) return fail("invalid length, expected a struct RegionFile with 1 element");
    list = &(*root)[0];
  } else {
    return fail("invalid type, expected struct RegionFile");
  }
  if (!list->is_array()) return fail("invalid type for `regions`, expected a sequence");
  RegionFile file;
  file.regions.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto region = region_from((*list)[i], why, i);
    if (!region) return fail(why);
    file.regions.push_back(std::move(*region));
  }
  return file;
}

// The files are handled independently: if one fails, its part stays empty and the other is still
// used. The shared data is replaced in either case, so a failed reload also drops what was there
// before.
void load_from_dir(const std::filesystem::path& dir) {
  FeGeo next;
  const std::filesystem::path txt_path = dir / "fe_fix.txt";
  std::string error;
  if (auto text = read_text_file(txt_path, error)) {
    if (auto parsed = parse_fe_txt(*text)) {
      next.grid = std::move(parsed->grid);
      next.names = std::move(parsed->names);
    } else {
      tesk_net::detail::target_logger("tesk_net::place")->warn("fe_fix.txt 无法解析 path={}", txt_path.string());
    }
  } else {
    tesk_net::detail::target_logger("tesk_net::place")->warn("未读取 fe_fix.txt path={} error={}", txt_path.string(), error);
  }

  const std::filesystem::path json_path = dir / "fe_fix_region_data.json";
  if (auto text = read_text_file(json_path, error)) {
    if (auto file = parse_region_file(*text, &error)) {
      next.regions = std::move(file->regions);
    } else {
      tesk_net::detail::target_logger("tesk_net::place")->warn("fe_fix_region_data.json 无法解析 path={} error={}",
                   json_path.string(), error);
    }
  } else {
    tesk_net::detail::target_logger("tesk_net::place")->warn("未读取 fe_fix_region_data.json path={} error={}",
                 json_path.string(), error);
  }

  // Counted before the move below empties `next`; the log line needs them afterwards.
  const std::size_t rows = next.grid.size();
  const std::size_t names = next.names.size();
  const std::size_t regions = next.regions.size();
  {
    // The block ends the exclusive lock before logging, so readers wait only for a move.
    FeShared& fe = geo();
    std::unique_lock lock(fe.lock);
    fe.data = std::move(next);
  }
  if (rows > 0 && names > 0) {
    tesk_net::detail::target_logger("tesk_net::place")->info("FE 地名格网已加载 rows={} names={} regions={}", rows, names,
                 regions);
  }
}

// The order of the checks is the priority: source, usable position, grid, boxes. Does no locking;
// `data` must stay unchanged during the call.
std::string fix_place_in(const FeGeo& data, std::string_view source, std::string_view place,
                         double lat, double lon) {
  const std::string_view trimmed = trim(place);
  if (keeps_feed_place(source)) return fallback(trimmed);
  // A non-finite coordinate is no position: the grid would index with NaN.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return fallback(trimmed);
  // Zero for both values is taken as a missing position; latitude 0 with longitude 100 is still
  // looked up.
  if (std::abs(lat) <= 1e-9 && std::abs(lon) <= 1e-9) return fallback(trimmed);
  if (auto name = grid_name(data, lat, lon)) return std::move(*name);
  if (const FeRegion* r = smallest_region(data.regions, lat, lon, kFirstPassMaxArea)) return r->name;
  if (const FeRegion* r = smallest_region(data.regions, lat, lon, kSecondPassMaxArea)) return r->name;
  return fallback(trimmed);
}

std::string fix_place(std::string_view source, std::string_view place, double lat, double lon) {
  // Held until the result string is built, because the lookup works on pointers and views into
  // fe.data.
  const FeShared& fe = geo();
  std::shared_lock lock(fe.lock);
  return fix_place_in(fe.data, source, place, lat, lon);
}

}  // namespace tesk_net::place
