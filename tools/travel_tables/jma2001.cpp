/*
 * Turns the text table into a depth by distance grid in three steps: each line becomes a point,
 * the sorted distinct depths and distances become the axes, and each point is then placed in its
 * cell by binary search. Lines may come in any order, because the axes are built from all the
 * points before a cell is filled. Malformed lines, a wrong point count and repeated points end the
 * conversion with an error instead of a partial table.
 */
#include "jma2001.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace travel_tables {
namespace {

struct Point {
  double p_s, s_s, depth_km, distance_km;
};

// The words are views into line, so they last only as long as the text behind it. Counting '\r' as
// a blank lets files with CRLF line ends through.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Plain decimals only: the table has no signs, exponents or blanks inside numbers.
bool read_number(std::string_view word, double& out) {
  // from_chars would itself take "-1", "inf" and "nan"; asking for a leading digit keeps them out.
  if (word.empty() || !(word.front() >= '0' && word.front() <= '9')) return false;
  const auto res = std::from_chars(word.data(), word.data() + word.size(), out, std::chars_format::fixed);
  // The end pointer must reach the end of the word, or "12x" would pass as 12 and "1e5" as 1.
  return res.ec == std::errc{} && res.ptr == word.data() + word.size() && std::isfinite(out);
}

}  // namespace

tesk_util::Result<tesk_travel::TravelTable> convert_jma2001(std::string_view text) {
  std::vector<Point> points;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline gives npos, and npos + 1 would wrap to 0 and loop forever.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    const auto w = words(line);
    if (w.empty()) continue;
    Point pt{};
    // The word count is tested first, so w[0] to w[5] exist when they are read.
    if (w.size() != 6 || w[0] != "P" || w[2] != "S" || !read_number(w[1], pt.p_s) || !read_number(w[3], pt.s_s) ||
        !read_number(w[4], pt.depth_km) || !read_number(w[5], pt.distance_km)) {
      return tesk_util::fail(fmt::format("line {}: expected \"P <p> S <s> <depth> <distance>\"", line_no));
    }
    points.push_back(pt);
  }

  std::vector<double> depths, distances;
  for (const auto& pt : points) {
    depths.push_back(pt.depth_km);
    distances.push_back(pt.distance_km);
  }
  for (auto* axis : {&depths, &distances}) {
    std::sort(axis->begin(), axis->end());
    axis->erase(std::unique(axis->begin(), axis->end()), axis->end());
  }
  // Two depths and three distances need exactly 6 points. Blank input needs its own test, since 0
  // == 0 * 0 would pass.
  if (depths.empty() || points.size() != depths.size() * distances.size()) {
    return tesk_util::fail(fmt::format("{} points do not fill a {} x {} grid", points.size(), depths.size(),
                                       distances.size()));
  }

  tesk_travel::TravelTable t;
  t.name = kJma2001Credit;
  t.depths_km = depths;
  t.distances_km = distances;
  // NaN marks a cell as not yet filled; read_number accepts only finite values, so no time from
  // the file can look like it.
  const auto nan = std::nan("");
  t.p_times_s.assign(depths.size(), std::vector<double>(distances.size(), nan));
  t.s_times_s = t.p_times_s;
  for (const auto& pt : points) {
    const auto r = static_cast<std::size_t>(std::lower_bound(depths.begin(), depths.end(), pt.depth_km) - depths.begin());
    const auto c = static_cast<std::size_t>(std::lower_bound(distances.begin(), distances.end(), pt.distance_km) -
                                            distances.begin());
    // The count alone misses a repeated point that hides a missing one. With the count right and
    // no cell filled twice, no NaN can remain.
    if (!std::isnan(t.p_times_s[r][c])) {
      return tesk_util::fail(fmt::format("depth {} distance {} given twice", pt.depth_km, pt.distance_km));
    }
    t.p_times_s[r][c] = pt.p_s;
    t.s_times_s[r][c] = pt.s_s;
  }
  return t;
}

}  // namespace travel_tables
