/*
 * Splits a ws, wss, http or https address into its parts and joins parts into an address again,
 * with the user-info percent-encoded. Splitting settles the end of the user-info first, because
 * host, port and target are all cut from what follows it. The last "@" that can end a user-info
 * wins, so a password may hold a raw "@" or "/". Where the text before the first "/", "?" or "#"
 * would also pass as a host, an "@" behind it is refused as ambiguous, unless a "#" stands before
 * that "@".
 */
#include "tesk_util/address.hpp"

#include "tesk_util/text.hpp"

namespace tesk_util::address {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// What may follow the "@" that ends a user-info: anything but white space or
// a quote, which end an address written into a text. Also nothing at all:
// "ws://user:pw@" is read as a user-info and no host, and refused for that.
bool may_follow_user_info(std::string_view rest, std::size_t at) {
  if (at + 1 >= rest.size()) return true;
  const char c = rest[at + 1];
  // Compared as unsigned: where char is signed, a UTF-8 byte above 0x7f would be negative and
  // count as a blank.
  const auto b = static_cast<unsigned char>(c);
  return !(b <= 0x20 || b == 0x7f || c == '"' || c == '\'');
}

// Both are views into the authority passed in, so they last no longer than its text. An IPv6 host
// stands here without its brackets.
struct HostPort {
  std::string_view host;
  std::string_view port;  // empty when not given
};

// The host and port of an authority without user-info.
Result<HostPort> host_and_port(std::string_view authority) {
  if (authority.empty()) return fail("address without a host");
  HostPort out{authority, {}};
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    // For "[::1]:80" the bracket closes at 4, so the host is "::1" and the port "80"; the colons
    // inside never reach the search for a port below.
    out.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("bad characters after the IPv6 address");
      out.port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return fail("address without a host");
  // "host:" leaves the port empty and passes, so split() fills in the scheme's default as if no
  // colon were there.
  if (!out.port.empty()) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow before the range check.
    if (out.port.size() > 5) return fail("bad port");
    unsigned value = 0;
    for (char c : out.port) {
      if (c < '0' || c > '9') return fail("bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail("bad port");
  }
  for (char c : out.host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\' || c == '@') return fail("bad host");
  }
  return out;
}

bool has_blank_or_control(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return true;
  }
  return false;
}

// True when `c` may stand in a user-info as it is in an encoded address.
bool plain_in_user_info(char c) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '&': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';': case '=':
    // "%" stays as it is, so a user-info that already holds "%40" is not encoded twice into
    // "%2540".
    case ':': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Searches from the right, within the first line only: "u:p@ss@host" gives 6, the second "@". An
// "@" before a blank or quote is passed over for an earlier one.
std::size_t user_info_end(std::string_view rest) {
  const std::size_t line_end = rest.find_first_of("\r\n");
  const std::string_view span = rest.substr(0, line_end);
  for (std::size_t i = span.size(); i-- > 0;) {
    if (span[i] == '@' && may_follow_user_info(span, i)) return i;
  }
  return std::string_view::npos;
}

Result<Parts> split(std::string_view address) {
  Parts out;
  const auto sep = address.find(kSchemeEnd);
  if (sep == std::string_view::npos) return fail("address without a scheme");
  out.scheme = text::ascii_lower(address.substr(0, sep));
  std::string_view default_port;
  if (out.scheme == "ws" || out.scheme == "http") {
    default_port = "80";
  } else if (out.scheme == "wss" || out.scheme == "https") {
    out.tls = true;
    default_port = "443";
  } else {
    return fail("unsupported scheme \"" + out.scheme + "\"");
  }
  const std::string_view rest = address.substr(sep + kSchemeEnd.size());
  // A line break would end the address for the log's mask before its "@".
  if (rest.find_first_of("\r\n") != std::string_view::npos) return fail("line break in the address");

  const std::size_t at = user_info_end(rest);
  const std::size_t plain_end = rest.find_first_of("/?#");
  if (at != std::string_view::npos && plain_end != std::string_view::npos && at > plain_end) {
    const std::size_t hash = rest.find('#');
    const bool behind_fragment = hash != std::string_view::npos && hash < at;
    if (!behind_fragment) {
      std::string_view plain = rest.substr(0, plain_end);
      if (const auto plain_at = plain.rfind('@'); plain_at != std::string_view::npos) {
        plain = plain.substr(plain_at + 1);
      }
      // A "#" found here lies behind the "@", and so behind plain_end: the subtraction cannot
      // wrap.
      std::string_view plain_target = rest.substr(plain_end, hash == std::string_view::npos ? std::string_view::npos
                                                                                           : hash - plain_end);
      if (host_and_port(plain) && !has_blank_or_control(plain_target)) {
        return fail(
            "ambiguous address: the host may follow the \"@\" after its path or query; write \"@\" there as %40, "
            "or \"/\", \"?\", \"#\" and \"@\" in the user and password as %2F, %3F, %23 and %40");
      }
    }
  }
  const std::size_t authority_start = at == std::string_view::npos ? 0 : at + 1;
  const std::size_t authority_end = rest.find_first_of("/?#", authority_start);
  const std::string_view authority = rest.substr(authority_start, authority_end == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : authority_end - authority_start);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // The fragment is cut off before the check for blanks, so one inside it does not fail the
  // address.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);

  auto host_port = host_and_port(authority);
  if (!host_port) return std::unexpected(std::move(host_port.error()));
  // The target goes into the request line as it stands: a blank or a line
  // break would split it and smuggle headers into the upgrade request.
  if (has_blank_or_control(target)) return fail("bad path");
  if (at != std::string_view::npos) {
    out.has_user_info = true;
    out.user_info = std::string(rest.substr(0, at));
  }
  out.host = std::string(host_port->host);
  out.port = host_port->port.empty() ? std::string(default_port) : std::string(host_port->port);
  // As written, with brackets and any given port, while a default port is not added. encoded()
  // builds on this rather than on host and port.
  out.host_header = std::string(authority);
  if (target.empty()) {
    out.target = "/";
  } else if (target.front() == '?') {
    out.target = "/" + std::string(target);
  } else {
    out.target = std::string(target);
  }
  return out;
}

std::string encoded(const Parts& parts) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = parts.scheme;
  out += kSchemeEnd;
  if (parts.has_user_info) {
    for (char c : parts.user_info) {
      if (plain_in_user_info(c)) {
        out += c;
      } else {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        // High half first: "/" is 0x2F, which gives "%2F".
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
      }
    }
    out += '@';
  }
  out += parts.host_header;
  out += parts.target;
  return out;
}

}  // namespace tesk_util::address
