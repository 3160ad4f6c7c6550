#pragma once
// Every default service address of the configuration, in one place.
//
// Only the public Wolfx, P2PQuake, FAN Studio, NIED and MSIL services have known
// hosts. The program's own relay, API and tile services and the Pancakes service
// have no public deployment: their defaults sit under the reserved domain
// "quorvel.invalid", which never resolves, so those links fail fast and show as
// failed until the user sets real addresses.

#include <string_view>

namespace tesk_config::hosts {

inline constexpr std::string_view kWolfxWs = "ws-api.wolfx.jp";
inline constexpr std::string_view kWolfxApi = "api.wolfx.jp";
inline constexpr std::string_view kP2pquakeApi = "api.p2pquake.net";
inline constexpr std::string_view kFanStudioWs = "ws.fanstudio.tech";
// The NIED strong-motion monitor serves its images over plain HTTP only.
inline constexpr std::string_view kNiedMonitor = "www.kmoni.bosai.go.jp";
// The MSIL real-time tiles (S-net), over HTTPS.
inline constexpr std::string_view kMsilTiles = "www.msil.go.jp";

inline constexpr std::string_view kOwnRelay = "relay.quorvel.invalid";
inline constexpr std::string_view kOwnApi = "api.quorvel.invalid";
inline constexpr std::string_view kOwnTiles = "tiles.quorvel.invalid";
inline constexpr std::string_view kPancakes = "pancakes.quorvel.invalid";

}  // namespace tesk_config::hosts
