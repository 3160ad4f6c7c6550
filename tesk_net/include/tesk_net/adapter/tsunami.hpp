#pragma once
// JMA tsunami notices relayed by the own data service. Pure functions of one
// item: no settings, no state, no logging.

#include <cstdint>
#include <string>
#include <string_view>

#include "tesk_core/model.hpp"
#include "tesk_net/adapter/fields.hpp"

namespace tesk_net::adapter {

// What reading a notice's areas took: a frame may hold hundreds of thousands
// of areas, and both counts stay in proportion to them.
struct TsunamiAreaWork {
  std::uint64_t text_bytes_searched = 0;  // while looking for separators in an area text
  std::uint64_t name_comparisons = 0;     // while dropping repeated area names
};

// Every item gives a notice; missing keys fall back to "no areas", times 0.
tesk_core::TsunamiInfo parse_tesk_tsunami(const Json& item, TsunamiAreaWork* work = nullptr);
// Expiry in epoch milliseconds from the expiry keys or the notice text; 0 = none.
std::int64_t parse_tsunami_expire_ms(const Json& item);
// "MajorWarning", "Warning", "Watch" or "Forecast" from a free text.
std::string_view tsunami_kind_to_grade(std::string_view text);
std::uint8_t tsunami_grade_rank(std::string_view grade);
// Grade of the level and title texts read together ("{level} {title}").
std::string_view tesk_tsunami_grade(std::string_view level, std::string_view title);

}  // namespace tesk_net::adapter
