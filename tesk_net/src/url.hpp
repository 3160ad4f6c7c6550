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

}  // namespace tesk_net::detail
