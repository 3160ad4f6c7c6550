#pragma once
// Splits a ws://, wss://, http:// or https:// address into what a connection
// needs, by the rule the log redaction masks addresses with
// (tesk_util/address.hpp). Any thread; pure.

#include <string>
#include <string_view>

#include "tesk_util/address.hpp"
#include "tesk_util/error.hpp"

namespace tesk_net::detail {

using UrlParts = tesk_util::address::Parts;

inline tesk_util::Result<UrlParts> split_url(std::string_view url) { return tesk_util::address::split(url); }

// Where a query may be added to `url`: past its user and password, which may
// hold a "?" or "#" of their own.
std::size_t after_user_info(std::string_view url);

// Every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) as "%XX", so
// that a text put into an address as one query value cannot add parameters,
// a fragment or a path.
std::string percent_encode(std::string_view text);

}  // namespace tesk_net::detail
