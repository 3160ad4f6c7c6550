#pragma once
// Japan's 47 prefectures by their JIS X 0401 codes (1 北海道 … 47 沖縄県):
// the names the feeds write and where each lies. The feed adapters read a
// report's felt prefectures with it, and the record rule ties an intensity
// flash (felt by prefecture, no hypocentre) to its quake's located report.
// Pure functions over constant tables; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_core::prefecture {

inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kCount = 47;

// The code of the prefecture `name` names ("石川県", "東京都"); kNone for
// any other text.
std::uint8_t code_of(std::string_view name);

// The prefecture's name; empty for a code outside 1–47.
std::string_view name_of(std::uint8_t code);

// The prefecture a hypocentre's place begins with ("石川県能登地方",
// "福島県沖", "北海道南西沖"); kNone where it names none, as JMA's names of
// offshore and of Hokkaido's regions do ("三陸沖", "日向灘", "胆振地方中東部").
std::uint8_t named_in_place(std::string_view place);

// How far (km) the point at `lat`/`lon` lies from the prefecture's land, to
// the quarter degree of the table (0 within it); none for a code outside 1–47.
std::optional<double> distance_km(std::uint8_t code, double lat, double lon);

}  // namespace tesk_core::prefecture
