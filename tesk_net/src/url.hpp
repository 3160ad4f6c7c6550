#pragma once
// Splits a ws://, wss://, http:// or https:// address into what a connection
// needs. Any thread; pure.

#include <string>
#include <string_view>

#include "tesk_util/error.hpp"

namespace tesk_net::detail {

struct UrlParts {
  bool tls = false;
  std::string host;       // without IPv6 brackets
  std::string port;       // explicit or the scheme's default
  std::string host_header;  // as sent in Host: brackets kept, port only when explicit
  std::string target;     // path and query, "/" at least
};

tesk_util::Result<UrlParts> split_url(std::string_view url);

// Every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) as "%XX", so
// that a text put into an address as one query value cannot add parameters,
// a fragment or a path.
std::string percent_encode(std::string_view text);

}  // namespace tesk_net::detail
