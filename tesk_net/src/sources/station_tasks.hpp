#pragma once
// Pieces shared by the station spawner and the two image samplers.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_net/http.hpp"
#include "tesk_net/sources/stations.hpp"

namespace tesk_net::sources::stations {

inline constexpr std::string_view kTarget = "tesk_net::sources::stations";

// The S-net relay's frame handler with a fresh station state.
ws::FrameHandler snet_relay_handler();

// The sampler's client: `options` as asked, else the library's defaults for
// the connection (time-out, user agent) with the body handling kept, so that
// images still come as bytes and within the image cap; none only when the
// HTTP library cannot start at all. `build` is the client factory (a seam for
// tests).
using ClientBuilder = std::function<tesk_util::Result<HttpClient>(HttpOptions)>;
std::optional<HttpClient> build_sampler_client(HttpOptions options, const ClientBuilder& build = &HttpClient::build);

// decode_station_image on the run time's pool for blocking work: a decode
// may wait for a decoder and take up to its time limit, and the few worker
// threads of the run time carry every feed.
boost::asio::awaitable<std::optional<StationImage>> decode_station_image_off_task(Runtime& runtime,
                                                                                  std::string body);

// Starts the tile sampler with its (non-empty) points.
TaskHandle spawn_snet_tiles(Runtime& runtime, bus::EventSender sender, std::vector<SnetPoint> points,
                            std::string relay_url, std::string msil_base);

}  // namespace tesk_net::sources::stations
