/*
 * Finds where the part of an address after the user info begins, and escapes text for use as one
 * query value.
 */
#include "url.hpp"

namespace tesk_net::detail {

std::size_t after_user_info(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return 0;
  const std::size_t rest = sep + 3;
  const std::size_t at = tesk_util::address::user_info_end(url.substr(rest));
  return at == std::string_view::npos ? rest : rest + at + 1;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so bytes above 0x7F index kHex correctly.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

}  // namespace tesk_net::detail
