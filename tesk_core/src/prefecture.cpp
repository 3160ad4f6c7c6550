#include "tesk_core/prefecture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "tesk_util/geo.hpp"

namespace tesk_core::prefecture {
namespace {

constexpr std::array<std::string_view, kCount> kNames = {
    "北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県",
    "埼玉県", "千葉県", "東京都", "神奈川県", "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県",
    "岐阜県", "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県",
    "鳥取県", "島根県", "岡山県", "広島県", "山口県", "徳島県", "香川県", "愛媛県", "高知県", "福岡県",
    "佐賀県", "長崎県", "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県",
};

struct Cell {
  std::uint8_t code;
  std::int16_t lat4;
  std::int16_t lon4;
};

constexpr Cell kCells[] = {
#include "prefecture_cells.inc"
};

// A cell's centre stands for land up to half a diagonal of a quarter degree
// away (about 18 km at Japan's latitudes).
constexpr double kHalfCellKm = 18.0;

std::span<const Cell> cells_of(std::uint8_t code) {
  const auto first = std::lower_bound(std::begin(kCells), std::end(kCells), code,
                                      [](const Cell& c, std::uint8_t k) { return c.code < k; });
  const auto last = std::upper_bound(first, std::end(kCells), code,
                                     [](std::uint8_t k, const Cell& c) { return k < c.code; });
  return {first, last};
}

}  // namespace

std::uint8_t code_of(std::string_view name) {
  const auto it = std::find(kNames.begin(), kNames.end(), name);
  return it == kNames.end() ? kNone : static_cast<std::uint8_t>(it - kNames.begin() + 1);
}

std::string_view name_of(std::uint8_t code) {
  if (code == kNone || code > kCount) return {};
  return kNames[code - 1U];
}

std::uint8_t named_in_place(std::string_view place) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (place.starts_with(kNames[i])) return static_cast<std::uint8_t>(i + 1);
  }
  return kNone;
}

std::optional<double> distance_km(std::uint8_t code, double lat, double lon) {
  const auto cells = cells_of(code);
  if (cells.empty() || !std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  double best = HUGE_VAL;
  for (const Cell& c : cells) {
    best = std::min(best, tesk_util::haversine_km(lon, lat, c.lon4 / 4.0, c.lat4 / 4.0));
  }
  return std::max(0.0, best - kHalfCellKm);
}

}  // namespace tesk_core::prefecture
