#pragma once
// Decimal number texts of the feeds, read and written without the locale.

#include <optional>
#include <string>
#include <string_view>

namespace tesk_net::adapter {

// Optional sign, digits with an optional point (".5" and "5." too), optional
// exponent; or the words inf, infinity, nan in any ASCII case. The whole text
// must match. Out-of-range values become infinity or zero.
std::optional<double> parse_decimal(std::string_view s);

// Shortest text that reads back as `v`, never in exponent form ("5", "5.5").
std::string plain_number_text(double v);

// An integral value without point or exponent ("2", "-13").
std::string whole_number_text(double v);

}  // namespace tesk_net::adapter
