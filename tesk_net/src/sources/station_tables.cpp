// The user's station tables: "pixels.csv" (S-net tile pixels) and
// "nied_point.csv" (monitor image pixels). Plain comma-separated text without
// quoting; malformed lines are skipped, unreadable numbers read as 0.

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "tesk_net/sources/stations.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::sources::stations {

namespace {

using tesk_util::text::trim;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Spreadsheet programs save UTF-8 with a byte-order mark; it is no part of
// the first line.
std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// Calls `each(line, first)` for every line, split at line feeds, with one
// carriage return before the feed removed.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  bool first = true;
  while (true) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line, first);
    first = false;
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + 1);
  }
}

// Fields split at every comma, each trimmed; at most `n` are kept.
template <std::size_t N>
std::size_t split_fields(std::string_view line, std::array<std::string_view, N>& fields) {
  std::size_t count = 0;
  while (true) {
    const std::size_t cut = line.find(',');
    if (count < N) fields[count] = trim(line.substr(0, cut));
    ++count;
    if (cut == std::string_view::npos) return count;
    line.remove_prefix(cut + 1);
  }
}

// An unsigned decimal integer below 2^32 with an optional leading "+"; 0
// when the text is anything else.
std::uint32_t pixel_of(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFF'FFFFULL) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

// A decimal number; 0.0 otherwise. "nan" and "inf" are no position.
double coordinate_of(std::string_view s) {
  const auto v = tesk_util::num::parse_decimal(s);
  return v && std::isfinite(*v) ? *v : 0.0;
}

}  // namespace

std::vector<SnetPoint> parse_snet_points(std::string_view text) {
  std::vector<SnetPoint> points;
  for_each_line(without_bom(text), [&](std::string_view raw, bool first) {
    const std::string_view line = trim(raw);
    if (line.empty()) return;
    if (first && tesk_util::text::ascii_istarts_with(line, "x,")) return;
    std::array<std::string_view, 6> f;
    if (split_fields(line, f) < 6 || f[3].empty()) return;
    points.push_back(SnetPoint{std::string(f[3]), coordinate_of(f[5]), coordinate_of(f[4]), pixel_of(f[0]),
                               pixel_of(f[1])});
  });
  return points;
}

std::vector<NiedPoint> parse_nied_points(std::string_view text) {
  std::vector<NiedPoint> points;
  for_each_line(without_bom(text), [&](std::string_view line, bool first) {
    if (first && line.find("Type") != std::string_view::npos) return;
    std::array<std::string_view, 9> f;
    if (split_fields(line, f) < 9 || f[1].empty() || f[7] == "X") return;
    NiedPoint p;
    p.code = std::string(f[1]);
    p.excluded = tesk_util::text::ascii_iequals(f[2], "true");
    p.name = std::string(f[3]);
    p.lat = coordinate_of(f[5]);
    p.lon = coordinate_of(f[6]);
    p.x = pixel_of(f[7]);
    p.y = pixel_of(f[8]);
    points.push_back(std::move(p));
  });
  return points;
}

std::expected<std::string, std::string> read_station_file(const std::filesystem::path& path) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  errno = 0;
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(std::generic_category().message(errno != 0 ? errno : EIO));
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(file.get()) != 0) return std::unexpected(std::generic_category().message(errno != 0 ? errno : EIO));
      break;
    }
  }
  if (!tesk_util::text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<std::vector<NiedPoint>, std::string> load_nied_points(const std::filesystem::path& path) {
  auto text = read_station_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_nied_points(*text);
}

}  // namespace tesk_net::sources::stations
