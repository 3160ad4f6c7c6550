#pragma once
// What the client fixes about the program's own data service ("tesk"): the
// paths of its endpoints, the texts the event feed expects, and its token
// lifetimes. Host parts of the addresses belong to the source settings; the
// credential prefixes are fixed in tesk_util/credentials.hpp.

#include <array>
#include <chrono>
#include <string_view>

namespace tesk_net::tesk_service {

// WebSocket event feed; the access token travels as the "key" query parameter.
inline constexpr std::string_view kEventFeedPath = "/all";
inline constexpr std::string_view kAccessTokenQueryKey = "key";
// Station relays: no credentials, nothing sent by the client.
inline constexpr std::string_view kJmaStationPath = "/kmoni";
inline constexpr std::string_view kSnetStationPath = "/s-net";
inline constexpr std::string_view kKmaStationPath = "/kma-station";
// Authentication: POST with a bearer credential and an empty body.
inline constexpr std::string_view kRefreshPath = "/api/refresh";  // login key -> refresh token
inline constexpr std::string_view kAccessPath = "/api/access";    // refresh token -> access token
// Typhoon list: GET with a "_=" cache-busting query of the current epoch milliseconds.
inline constexpr std::string_view kTyphoonPath = "/get/typhoon.php";
inline constexpr std::string_view kTyphoonCacheBustKey = "_";

// Sent after every connection of the event feed and then every minute; the
// service answers each with a "<kind>list_response" frame.
inline constexpr std::array<std::string_view, 4> kListRequests = {"cenclist", "cwalist", "jmalist", "hkolist"};
inline constexpr std::chrono::seconds kListRequestInterval{60};

// An error frame announcing a refused credential or a full quota contains this.
inline constexpr std::string_view kErrorFrameMarker = "\"type\":\"error\"";

// A refresh token counts as valid this long when the reply gives no lifetime.
inline constexpr std::chrono::hours kDefaultRefreshLifetime{180 * 24};

}  // namespace tesk_net::tesk_service
