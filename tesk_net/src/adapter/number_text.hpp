#pragma once
// Decimal number texts of the feeds, written without the locale (they are
// read with tesk_util::num::parse_decimal).

#include <string>
#include <string_view>

namespace tesk_net::adapter {

// Shortest text that reads back as `v`, never in exponent form ("5", "5.5").
std::string plain_number_text(double v);

// An integral value without point or exponent ("2", "-13").
std::string whole_number_text(double v);

}  // namespace tesk_net::adapter
