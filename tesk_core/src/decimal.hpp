#pragma once
// Decimal number grammars of feed texts, written out on purpose:
// std::from_chars rejects a leading "+" and strtod follows the locale.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_core::detail {

// [+-]? digits, nothing else, within the signed 32-bit range.
std::optional<std::int32_t> parse_i32(std::string_view s);

// [+-]? ( digits [. digits?] | . digits ) ( [eE] [+-]? digits )?
// or [+-]? ( inf | infinity | nan ) in any ASCII case. No white space.
// Magnitudes beyond the double range read as infinity, tiny ones as zero.
std::optional<double> parse_f64(std::string_view s);

}  // namespace tesk_core::detail
