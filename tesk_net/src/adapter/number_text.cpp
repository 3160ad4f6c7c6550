/*
 * Writes doubles as decimal text in fixed notation with std::to_chars; a failed conversion gives
 * an empty string.
 */
#include "adapter/number_text.hpp"

#include <array>
#include <charconv>

namespace tesk_net::adapter {

std::string plain_number_text(double v) {
  // The largest doubles need 309 digits and the smallest over 320 decimals, so 400 characters are
  // enough.
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::string();
  return std::string(buf.data(), res.ptr);
}

std::string whole_number_text(double v) { return plain_number_text(v); }

}  // namespace tesk_net::adapter
