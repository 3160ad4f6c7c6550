#pragma once
// The real-time station feeds: which of them run (from the `stations`
// settings), the own service's three station relays, the sampler of the NIED
// strong-motion monitor images and the sampler of the MSIL S-net tiles with
// its fall-back to the S-net relay.
//
// `spawn` runs on the thread that starts the hub (it reads "pixels.csv"
// there); every task then runs on its own strand of the run time and owns
// copies of what it needs, taken at hub start. The samplers' requests run on
// the run time's blocking pool and are abandoned at once when the hub aborts
// the task.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tesk_config/sources.hpp"
#include "tesk_core/model.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/sources/station_image.hpp"
#include "tesk_net/sources/ws.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net::sources::stations {

// [SECTION] names and addresses

// Link names of the relays (the sources of their Health events).
inline constexpr std::string_view kJmaLink = "kmoni";
inline constexpr std::string_view kSnetLink = "s-net";
inline constexpr std::string_view kKmaLink = "kma-station";
// Station sources of the two samplers' events.
inline constexpr std::string_view kNiedSource = "kmoni";
inline constexpr std::string_view kSnetSource = "snet";

inline constexpr std::string_view kNiedPointsFile = "nied_point.csv";
inline constexpr std::string_view kSnetPixelsFile = "pixels.csv";

// Where the samplers fetch from: scheme and host, no trailing "/". The
// defaults are the public services; tests point them at loopback servers.
struct StationEndpoints {
  std::string nied_base;
  std::string msil_base;
  static StationEndpoints defaults();
};

// [SECTION] station tables

struct SnetPoint {
  std::string code;
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t x = 0;  // column in the joined tile image
  std::uint32_t y = 0;  // row in the joined tile image
  friend bool operator==(const SnetPoint&, const SnetPoint&) = default;
};

struct NiedPoint {
  std::string code;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t x = 0;  // column in the monitor image, 0 = left edge
  std::uint32_t y = 0;  // row, 0 = top edge
  bool excluded = false;
  friend bool operator==(const NiedPoint&, const NiedPoint&) = default;
};

// The text of "pixels.csv" / "nied_point.csv" to points, in file order;
// malformed lines are skipped. A leading byte-order mark is ignored.
std::vector<SnetPoint> parse_snet_points(std::string_view text);
std::vector<NiedPoint> parse_nied_points(std::string_view text);
// Reads the whole file as UTF-8 text; the error is the system's text of the
// failure (or that the file is not UTF-8).
std::expected<std::string, std::string> read_station_file(const std::filesystem::path& path);
std::expected<std::vector<NiedPoint>, std::string> load_nied_points(const std::filesystem::path& path);

// [SECTION] colours and samples

// Position on the monitor's colour scale (0.0 to 1.0), or none for a pixel
// that carries no scale colour.
std::optional<double> color_to_position(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same for the MSIL tiles: a darker threshold, another pure-red constant,
// and 0.0 counts as no colour.
std::optional<double> color_to_position_snet(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// JMA-style level of an instrumental value (0 to 9).
std::uint8_t jma_level(double value);

// One sample per point not excluded, in order; a point outside the image
// reads black (value -3).
std::vector<tesk_core::StationSample> sample_nied_image(const StationImage& image, std::span<const NiedPoint> points);
// One sample per point over the two tiles joined one below the other (width
// of the wider, height of both; uncovered pixels black).
std::vector<tesk_core::StationSample> sample_snet_canvas(const StationImage& upper, const StationImage& lower,
                                                         std::span<const SnetPoint> points);

// [SECTION] service answers

// The first 14 digits of the "latest_time" text of the monitor's
// latest.json, or none.
std::optional<std::string> nied_time_from_json(std::string_view body);
// The epoch milliseconds of a monitor time "YYYYMMDDhhmmss" (Japan time), or
// none when it names no valid instant.
std::optional<std::int64_t> nied_time_ms(std::string_view time);
// The "validtime" of the last element of MSIL's targetTimes.json (leading
// byte-order marks skipped), at least 12 bytes, or none.
std::optional<std::string> snet_time_from_json(std::string_view body);
// The monitor image of a 14-digit time, and the two tiles of a time.
std::string nied_image_url(std::string_view base, std::string_view time);
std::string snet_tile_url(std::string_view base, std::string_view time, bool upper);

// [SECTION] requests (awaited on a task's strand; the arguments must outlive
// the await)

boost::asio::awaitable<std::optional<std::string>> fetch_latest_time(Runtime& runtime, const HttpClient& client,
                                                                     const std::string& base);
boost::asio::awaitable<std::optional<std::vector<tesk_core::StationSample>>> sample_nied_gif(
    Runtime& runtime, const HttpClient& client, const std::string& base, const std::string& time,
    const std::vector<NiedPoint>& points);
boost::asio::awaitable<std::optional<std::string>> fetch_snet_latest_time(Runtime& runtime, const HttpClient& client,
                                                                          const std::string& base);
boost::asio::awaitable<std::optional<std::vector<tesk_core::StationSample>>> sample_snet_tiles(
    Runtime& runtime, const HttpClient& client, const std::string& base, const std::string& time,
    const std::vector<SnetPoint>& points);

// [SECTION] tasks

// Loop settings of a relay: the address as configured and its link name.
ws::WsLoopOpts relay_opts(std::string url, std::string_view link);

// The station tasks the settings choose, in the order JMA, S-net, KMA.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::StationsConfig config,
                              std::optional<std::filesystem::path> stations_dir,
                              StationEndpoints endpoints = StationEndpoints::defaults());
TaskHandle spawn_snet_tesk(Runtime& runtime, bus::EventSender sender, std::string url);
// Reads "pixels.csv" and starts the tile sampler, or the relay without it.
TaskHandle spawn_snet_original(Runtime& runtime, bus::EventSender sender, std::string relay_url,
                               const std::optional<std::filesystem::path>& stations_dir, std::string msil_base);
TaskHandle spawn_nied_image(Runtime& runtime, std::optional<std::filesystem::path> stations_dir,
                            bus::EventSender sender, bool lmoni, std::string nied_base);

}  // namespace tesk_net::sources::stations
