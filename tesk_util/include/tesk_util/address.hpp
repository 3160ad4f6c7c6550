#pragma once
// How a ws://, wss://, http:// or https:// address is read: where its user
// and password end, its host, port and request target. The connections read
// their addresses here and the log redaction masks the user and password by
// the same rule, so a log line shows exactly the host a connection resolves
// and never a byte of what it takes as the user-info. Pure, any thread.
//
// Addresses come from settings that people type, and people do not
// percent-encode a password: one may hold "/", "?", "#", "@" or a blank.
// So the user-info runs to the last "@" that a host follows, not to the
// first "/", "?" or "#" as in an encoded address. Where that "@" lies in what
// an encoded reading would take as the path or query, and that reading is
// a valid address too, the address means one of two hosts; it is refused,
// so that no part of a password is ever resolved, requested or logged as a
// host or path. An "@" behind a "#" can only be a password's: a fragment is
// never sent.

#include <cstddef>
#include <string>
#include <string_view>

#include "tesk_util/error.hpp"

namespace tesk_util::address {

// Offset within `rest`, the text after "://", of the "@" that ends the user
// and password; npos when the address has none. The address ends at the
// first line feed or carriage return. The last "@" followed by a character
// that can begin a host (ASCII letter or digit, "[", "-", ".", "_", "~", "%",
// or a non-ASCII byte) counts.
std::size_t user_info_end(std::string_view rest);

struct Parts {
  std::string scheme;     // lower case: "ws", "wss", "http" or "https"
  bool tls = false;
  std::string user_info;  // as written, without the "@"; empty when none
  bool has_user_info = false;
  std::string host;         // without IPv6 brackets
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // as sent in Host: brackets kept, port only when explicit
  std::string target;       // path and query, "/" at least; the fragment dropped
};

Result<Parts> split(std::string_view address);

// The address as an encoded reading gives it back: the user-info
// percent-encoded where it holds what would end it there ("@", "/", "?",
// "#", blanks, quotes and every byte outside ASCII; a "%" stays, so what the
// user encoded is sent as encoded), then the host, port and target. For
// libraries with a URL reader of their own.
std::string encoded(const Parts& parts);

}  // namespace tesk_util::address
