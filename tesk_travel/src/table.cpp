/*
 * Loads a travel-time table from JSON and answers lookups on it in both directions. Loading runs
 * in stages: read the whole file, parse the text while watching for repeated keys, convert the
 * five fields, then reject empty axes. The first stage to fail supplies the error. Lookups find
 * the surrounding grid lines with `bracket`; the forward one blends four cells, while the inverse
 * one scans a single row. Missing cells and out-of-range questions yield an empty optional, which
 * lets the caller try another source.
 */
#include "tesk_travel/table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include "tesk_util/nlohmann_json.hpp"

namespace tesk_travel {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Reading the file
// ---------------------------------------------------------------------------

std::string errno_text(int err) { return std::system_category().message(err); }

std::expected<std::string, TravelError> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO in a table's place cannot hang start-up on the
  // interface thread; it and device files (a link to /dev/zero would never
  // end) are refused below as not regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(TravelError::io(errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(TravelError::io(errno_text(err)));
  }
  // The type is taken from the open descriptor, not the path, so the check and the reads concern
  // the same file.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(TravelError::io(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file"));
  }
  std::string text;
  // The size is only a hint for the allocation; the loop reads until end of file, so a file that
  // changes length meanwhile is still handled.
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(TravelError::io(errno_text(err)));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// ---------------------------------------------------------------------------
// Converting the JSON value
// ---------------------------------------------------------------------------

// How a value that has the wrong kind is named in messages.
std::string describe(const json& v) {
  // Scalars are shown with their value, strings in JSON quotes, but containers only by kind, which
  // keeps a whole grid out of the message.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      return fmt::format("string {}", v.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The bare `unexpected` converts to an `expected` of whatever value type the caller returns, so
// one helper serves all the readers.
std::unexpected<TravelError> wrong_kind(std::string_view field, const json& v, std::string_view expected) {
  return std::unexpected(
      TravelError::json(fmt::format("{}: invalid type: {}, expected {}", field, describe(v), expected)));
}

std::expected<std::string, TravelError> read_name(const json& v) {
  if (!v.is_string()) return wrong_kind("name", v, "a string");
  return v.get<std::string>();
}

// Also reads each grid row, with the grid's field name passed through: `[[0, "x"]]` under
// p_times_s reports `p_times_s: invalid type: string "x", expected f64`. Integers are accepted and
// converted; null is not.
std::expected<std::vector<double>, TravelError> read_axis(std::string_view field, const json& v) {
  if (!v.is_array()) return wrong_kind(field, v, "a sequence");
  std::vector<double> out;
  out.reserve(v.size());
  for (const json& x : v) {
    if (!x.is_number()) return wrong_kind(field, x, "f64");
    out.push_back(x.get<double>());
  }
  return out;
}

// Row count and row widths are not compared with the axes here; `cell` and distance_for_time cope
// with any mismatch.
std::expected<std::vector<std::vector<double>>, TravelError> read_grid(std::string_view field, const json& v) {
  if (!v.is_array()) return wrong_kind(field, v, "a sequence");
  std::vector<std::vector<double>> out;
  out.reserve(v.size());
  for (const json& row : v) {
    auto r = read_axis(field, row);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// The order matters: from_values reads by these indices, and the array form of a document must
// list its values in the same sequence.
constexpr const char* kFields[5] = {"name", "depths_km", "distances_km", "p_times_s", "s_times_s"};

// The five values in field order, from either the object or the array form.
std::expected<TravelTable, TravelError> from_values(const json* const (&values)[5]) {
  // Fields are converted in order and the first bad one ends the work, so a document with several
  // faults reports just one.
  TravelTable t;
  auto name = read_name(*values[0]);
  if (!name) return std::unexpected(name.error());
  t.name = std::move(*name);
  auto depths = read_axis(kFields[1], *values[1]);
  if (!depths) return std::unexpected(depths.error());
  t.depths_km = std::move(*depths);
  auto distances = read_axis(kFields[2], *values[2]);
  if (!distances) return std::unexpected(distances.error());
  t.distances_km = std::move(*distances);
  auto p = read_grid(kFields[3], *values[3]);
  if (!p) return std::unexpected(p.error());
  t.p_times_s = std::move(*p);
  auto s = read_grid(kFields[4], *values[4]);
  if (!s) return std::unexpected(s.error());
  t.s_times_s = std::move(*s);
  return t;
}

// The pointers refer into `doc`, which must outlive the call to from_values; that function copies
// what it needs. Unknown keys are ignored, and a missing field is reported before any field's type
// is looked at.
std::expected<TravelTable, TravelError> from_json(const json& doc) {
  const json* values[5] = {};
  if (doc.is_object()) {
    for (int i = 0; i < 5; ++i) {
      const auto it = doc.find(kFields[i]);
      if (it == doc.end()) {
        return std::unexpected(TravelError::json(fmt::format("missing field `{}`", kFields[i])));
      }
      values[i] = &*it;
    }
  } else if (doc.is_array()) {
    if (doc.size() != 5) {
      return std::unexpected(TravelError::json(
          doc.size() < 5 ? fmt::format("invalid length {}, expected struct TravelTable with 5 elements", doc.size())
                         : fmt::format("invalid length {}, expected fewer elements in array", doc.size())));
    }
    for (int i = 0; i < 5; ++i) values[i] = &doc[static_cast<std::size_t>(i)];
  } else {
    return std::unexpected(
        TravelError::json(fmt::format("invalid type: {}, expected struct TravelTable", describe(doc))));
  }
  return from_values(values);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

struct Bracket {
  // Indices into the axis; both are equal when the value was clamped to an end.
  std::size_t lo;
  std::size_t hi;
};

// The two grid lines around v on a non-empty axis; clamped at both ends. The
// linear scan keeps the first-match rule exact even on an axis that is not
// strictly ascending; axes are a few hundred entries at most.
std::optional<Bracket> bracket(const std::vector<double>& axis, double v) {
  const std::size_t n = axis.size();
  // Callers must rule out an empty axis first, since front() and back() need an element. On the
  // axis {0, 10, 50}, 20 gives {1, 2}, while 10 gives {0, 1} because the first matching pair wins.
  if (v <= axis.front()) return Bracket{0, 0};
  if (v >= axis.back()) return Bracket{n - 1, n - 1};
  for (std::size_t k = 1; k < n; ++k) {
    if (axis[k - 1] <= v && v <= axis[k]) return Bracket{k - 1, k};
  }
  return std::nullopt;  // NaN, or an axis with no pair around v
}

double fraction(double v, double x0, double x1) {
  const double span = x1 - x0;
  // Covers a clamped bracket, where both ends are the same line, and repeated axis entries; either
  // would otherwise divide by zero. Normally 20 between 10 and 50 gives 0.25.
  if (std::fabs(span) < 1e-9) return 0.0;
  return (v - x0) / span;
}

// The pointer refers into `grid` and is null when the row or column does not exist.
const double* cell(const std::vector<std::vector<double>>& grid, std::size_t r, std::size_t c) {
  if (r >= grid.size() || c >= grid[r].size()) return nullptr;
  return &grid[r][c];
}

}  // namespace

std::expected<TravelTable, TravelError> TravelTable::parse_json(std::string_view text) {
  // A repeated top-level key is an error; nlohmann would keep the last value.
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means keys of the outermost object; repeats inside nested objects are not tracked.
    // Only the first repeated key is remembered for the message.
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second) duplicate = key;
    }
    // Returning false would make the parser discard the element.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, watch_keys, /*allow_exceptions=*/true);
  } catch (const json::exception& e) {
    std::string_view what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return std::unexpected(TravelError::json(std::string(what)));
  }
  // Checked after parsing has succeeded, so a syntax error takes precedence over a repeated key.
  if (duplicate && doc.is_object()) {
    return std::unexpected(TravelError::json(fmt::format("duplicate field `{}`", *duplicate)));
  }
  auto table = from_json(doc);
  if (!table) return table;
  // Comes after conversion, so a wrongly typed grid is reported as a JSON error even when an axis
  // is also empty.
  if (table->depths_km.empty() || table->distances_km.empty()) {
    return std::unexpected(TravelError::empty_grid());
  }
  return table;
}

std::expected<TravelTable, TravelError> TravelTable::load_json(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_json(*text);
}

std::optional<double> TravelTable::travel_time(bool is_s, double depth_km, double distance_km) const {
  // Within the tolerance past the last column, `bracket` clamps to that column, so rounding in a
  // computed distance does not lose the answer.
  if (distances_km.empty() || distance_km > distances_km.back() + 1e-6) return std::nullopt;
  if (depths_km.empty()) return std::nullopt;
  // Depth has no range check of its own; only NaN or an axis without a matching pair fails here.
  const auto rows = bracket(depths_km, depth_km);
  if (!rows) return std::nullopt;
  const auto cols = bracket(distances_km, distance_km);
  if (!cols) return std::nullopt;

  const double fa = fraction(depth_km, depths_km[rows->lo], depths_km[rows->hi]);
  const double fb = fraction(distance_km, distances_km[cols->lo], distances_km[cols->hi]);

  const auto& grid = is_s ? s_times_s : p_times_s;
  const double* t00 = cell(grid, rows->lo, cols->lo);
  const double* t01 = cell(grid, rows->lo, cols->hi);
  const double* t10 = cell(grid, rows->hi, cols->lo);
  const double* t11 = cell(grid, rows->hi, cols->hi);
  // All four corners are required, even one whose weight would be zero. When a bracket is clamped,
  // some of them are the same cell.
  if (!t00 || !t01 || !t10 || !t11) return std::nullopt;

  // Blends along distance in both rows, then between the rows. With rows {0, 10} and {2, 12},
  // halfway in both directions, y0 = 5, y1 = 7 and the result is 6.
  const double y0 = *t00 + (*t01 - *t00) * fb;
  const double y1 = *t10 + (*t11 - *t10) * fb;
  return y0 + (y1 - y0) * fa;
}

std::optional<double> TravelTable::distance_for_time(bool is_s, double depth_km, double elapsed_s) const {
  if (depths_km.empty()) return std::nullopt;
  const auto rows = bracket(depths_km, depth_km);
  if (!rows) return std::nullopt;

  const auto& grid = is_s ? s_times_s : p_times_s;
  if (rows->lo >= grid.size()) return std::nullopt;
  const std::vector<double>& times = grid[rows->lo];
  // A row may be shorter or longer than the distance axis, so only columns present in both are
  // used.
  const std::size_t n = std::min(times.size(), distances_km.size());
  if (n == 0) return std::nullopt;

  // A time at or before the row's first entry, negative ones included, answers with the first
  // column's distance.
  if (times[0] >= elapsed_s) return distances_km[0];
  for (std::size_t k = 1; k < n; ++k) {
    // Earlier entries were all below elapsed_s, so t0 < elapsed_s <= t1 and the result stays
    // within this column pair. If times dip along the row, the first crossing wins.
    if (times[k] >= elapsed_s) {
      const double t0 = times[k - 1];
      const double t1 = times[k];
      const double x0 = distances_km[k - 1];
      const double x1 = distances_km[k];
      if (std::fabs(t1 - t0) < 1e-9) return x0;
      // For times {0, 10, 50} at distances {0, 100, 400}, 20 s gives 100 + 300 * 10 / 40 = 175 km.
      return x0 + (x1 - x0) * (elapsed_s - t0) / (t1 - t0);
    }
  }
  // Reached when the time exceeds every usable entry or is NaN.
  return std::nullopt;
}

}  // namespace tesk_travel
