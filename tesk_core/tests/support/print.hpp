/*
 * These overloads turn model values into text when an assertion fails: gtest finds them by
 * argument-dependent lookup, which is why they sit in the same namespace as the types, and the
 * record's printer reuses the one for its felt entries.
 */
#pragma once
// Readable gtest output for the model's values: a failed comparison of two
// records shows their fields, not a dump of their bytes.

#include <ostream>

#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {

// The casts make both parts print as numbers; a std::uint8_t streamed as it is would come out as a
// character.
inline void PrintTo(const FeltPrefecture& f, std::ostream* os) {
  *os << static_cast<int>(f.prefecture) << ':' << static_cast<int>(f.level);
}

inline void PrintTo(const EqRecord& r, std::ostream* os) {
  *os << "EqRecord{" << r.source << " \"" << r.place << "\" " << r.time_text << " origin_ms=" << r.origin_ms
      << (r.origin_to_minute ? " (to the minute)" : "") << " M" << r.magnitude
      << (r.magnitude_unknown ? " (unknown)" : "") << " at " << r.lat << '/' << r.lon << ' ' << r.depth_km << "km"
      << (r.hypocenter_unknown ? " (hypocentre unknown)" : "") << (r.depth_unknown ? " (depth unknown)" : "")
      << " intensity \"" << r.intensity_text << "\" level " << static_cast<int>(r.level)
      << (r.intensity_estimated ? " (estimated)" : "") << (r.intensity_of_flash ? " (a flash's)" : "")
      << (r.is_automatic ? " automatic" : "") << " number \"" << r.quake_number << "\" issued_ms=" << r.issued_ms
      << " felt [";
  for (std::size_t i = 0; i < r.felt.size(); ++i) {
    if (i > 0) *os << ' ';
    PrintTo(r.felt[i], os);
  }
  *os << "]}";
}

// With no default label, compilers can warn when an enumerator has no case; a value outside the
// four names falls through and prints its number.
inline void PrintTo(EewMerge m, std::ostream* os) {
  switch (m) {
    case EewMerge::Dropped: *os << "Dropped"; return;
    case EewMerge::Resent: *os << "Resent"; return;
    case EewMerge::Advanced: *os << "Advanced"; return;
    case EewMerge::Added: *os << "Added"; return;
  }
  *os << "EewMerge(" << static_cast<int>(m) << ')';
}

}  // namespace tesk_core
