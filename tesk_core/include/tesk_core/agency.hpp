#pragma once
// Agency families: every free-form `source` text of an event (feed name,
// agency id, or both, such as "wolfx-jma-eew" or "cea-pr:Hubei") maps to one
// of 45 families with a fixed short key. The family decides grouping, record
// matching, intensity scale, labels and the spoken agency name.
// Pure functions, any thread; none fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_core::agency {

// Order is fixed: the numeric values are stable (0 = Jma, 44 = Other).
enum class AgencyFamily : std::uint8_t {
  Jma, Cea, Cenc, Gq, Usgs, Cwa, Kma, EarlyEst, Ningxia, Yunnan, Shanxi, Beijing, Hko, Emsc, Sa,
  Gfz, Bcsf, Usp, Ingv, Nrcan, Tmd, Mmd, Bmkg, Geonet, Afad, Ipma, Noa, Sed, Scsn, Ipgp, Infp,
  Isc, Knmi, Ncedc, Lmu, Koeri, Gsras, Csn, Phivolcs, Ssn, Ga, Igepn, Peru, Fssn, Other,
};

inline constexpr std::size_t kFamilyCount = 45;

// Every family in its fixed order.
inline constexpr std::array<AgencyFamily, kFamilyCount> kAllFamilies = [] {
  std::array<AgencyFamily, kFamilyCount> all{};
  for (std::size_t i = 0; i < kFamilyCount; ++i) all[i] = static_cast<AgencyFamily>(i);
  return all;
}();

// Short key ("jma", "early_est", "other"): the record-filter key and, except
// for the provincial networks, the early-warning group key.
std::string_view family_key(AgencyFamily f);
// Bracket label ("JMA", "CN", "NRCan", "宁夏地震局", "其他").
std::string_view family_label(AgencyFamily f);
// The family whose key is exactly `key`; none for any other text.
std::optional<AgencyFamily> family_from_key(std::string_view key);

// Trimmed (Unicode white space), A-Z lowered, every "_" read as "-".
std::string normalize_source(std::string_view source);

AgencyFamily agency_family(std::string_view source);

// Province of a CEA provincial-network source ("cea-pr:Hubei" → "Hubei",
// case kept; "cea-pr" → ""), none for every other source.
std::optional<std::string> cea_pr_province(std::string_view source);

// Name of the provincial bureau of a provincial-network source: "地方地震局"
// without a province, the province itself when it already ends in "地震局",
// else "{province}地震局". None for every other source.
std::optional<std::string> provincial_bureau_name(std::string_view source);

// "cea-pr:{province}" for a non-blank province, otherwise "cea-pr".
std::string cea_pr_agency_id(std::optional<std::string_view> province);

// Short label of the event header: the family label, or the provincial
// bureau's name for provincial networks.
std::string agency_bracket(std::string_view source);

// "{place} [{bracket}]", or the place unchanged when it already has the tag.
std::string place_with_agency(std::string_view place, std::string_view source);

// Tie-break between duplicate reports: 3 own service and direct feeds,
// 2 Wolfx, 1 P2PQuake and Pancakes. Higher wins.
std::uint8_t eew_feed_priority(std::string_view source);

}  // namespace tesk_core::agency

namespace tesk_core {

using agency::AgencyFamily;

// Sidebar group of an early warning: "cea-pr" for provincial networks,
// otherwise the family key. Static text.
std::string_view eew_sidebar_group_key(std::string_view source);

}  // namespace tesk_core
