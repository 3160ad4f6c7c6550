#include "url.hpp"

#include "tesk_util/text.hpp"

namespace tesk_net::detail {

tesk_util::Result<UrlParts> split_url(std::string_view url) {
  UrlParts out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return tesk_util::fail("address without a scheme");
  const std::string scheme = tesk_util::text::ascii_lower(url.substr(0, sep));
  std::string_view default_port;
  if (scheme == "ws" || scheme == "http") {
    default_port = "80";
  } else if (scheme == "wss" || scheme == "https") {
    out.tls = true;
    default_port = "443";
  } else {
    return tesk_util::fail("unsupported scheme \"" + scheme + "\"");
  }
  std::string_view rest = url.substr(sep + 3);
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return tesk_util::fail("address without a host");

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return tesk_util::fail("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return tesk_util::fail("bad characters after the IPv6 address");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return tesk_util::fail("address without a host");
  if (!port.empty()) {
    if (port.size() > 5) return tesk_util::fail("bad port");
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return tesk_util::fail("bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return tesk_util::fail("bad port");
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\') return tesk_util::fail("bad host");
  }
  // The target goes into the request line as it stands: a blank or a line
  // break would split it and smuggle headers into the upgrade request.
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return tesk_util::fail("bad path");
  }
  out.host = std::string(host);
  out.port = port.empty() ? std::string(default_port) : std::string(port);
  out.host_header = std::string(authority);
  out.target = target.empty() ? std::string("/") : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
