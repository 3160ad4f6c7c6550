#pragma once
// Number texts of labels and speech.

#include <string>

#include "tesk_util/num.hpp"

namespace tesk_core::detail {

// tesk_util::num::fixed, except that a value rounding to zero from below
// reads "0" / "0.0", never "-0".
inline std::string fixed_unsigned_zero(double v, int decimals) {
  std::string s = tesk_util::num::fixed(v, decimals);
  if (s.starts_with('-') && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace tesk_core::detail
