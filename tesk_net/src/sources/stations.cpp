// The station spawner and the own service's three station relays.

#include "tesk_net/sources/stations.hpp"

#include <memory>
#include <system_error>

#include "log.hpp"
#include "sources/station_tasks.hpp"
#include "tesk_config/default_hosts.hpp"
#include "tesk_net/adapter/stations.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::sources::stations {

using tesk_util::log_sanitize::redact_url;

namespace {

// A relay task's station list outlives its connections: the handler holds it.
ws::FrameHandler kmoni_handler() {
  // Behind a shared pointer so that copies of the handler work on one list, which frames can
  // update through the lambda's const call.
  auto meta = std::make_shared<std::vector<adapter::KmoniMeta>>();
  return [meta](const bus::EventSender& tx, std::string_view text) { adapter::ingest_kmoni_frame(*meta, tx, text); };
}

ws::FrameHandler kma_handler() {
  // The same entry type as for kmoni but a list of its own, so the stations of the two feeds do
  // not mix.
  auto meta = std::make_shared<std::vector<adapter::KmoniMeta>>();
  return [meta](const bus::EventSender& tx, std::string_view text) {
    adapter::ingest_kma_station_frame(*meta, tx, text);
  };
}

// Lets " LMONI " in the settings match the lower-case words that spawn compares with.
std::string source_word(const std::string& configured) {
  return tesk_util::text::ascii_lower(tesk_util::text::trim(configured));
}

}  // namespace

StationEndpoints StationEndpoints::defaults() {
  return {fmt::format("http://{}", tesk_config::hosts::kNiedMonitor),
          fmt::format("https://{}", tesk_config::hosts::kMsilTiles)};
}

// Each call makes a new state, so the relay that follows a given-up tile sampler starts with
// nothing carried over.
ws::FrameHandler snet_relay_handler() {
  auto state = std::make_shared<adapter::SnetFrameState>();
  return [state](const bus::EventSender& tx, std::string_view text) { adapter::ingest_snet_frame(*state, tx, text); };
}

// Shared by the three relays and the tile sampler's fall-back, so a change here reaches all of
// them.
ws::WsLoopOpts relay_opts(std::string url, std::string_view link) {
  ws::WsLoopOpts o;
  o.url = std::move(url);
  o.source = link;
  o.periodic_secs = 0;
  o.max_backoff_secs = 60;
  // The relays push at least once a second; 15 s of silence is a dead link.
  o.stale_secs = 15;
  return o;
}

TaskHandle spawn_snet_tesk(Runtime& runtime, bus::EventSender sender, std::string url) {
  detail::log_line(spdlog::level::info, kTarget, "stations: spawn Tesk /s-net (no auth; 资料~1min，对时~1Hz)",
                   {{"url", redact_url(url)}});
  return ws::spawn_ws_loop(runtime, std::move(sender), relay_opts(std::move(url), kSnetLink), snet_relay_handler());
}

// Starts the tile sampler only when the pixel table yields at least one point; a missing,
// unreadable or empty table starts the relay in its place. One task comes back either way, so
// spawn needs no failure case. The sampler gets the relay URL too, since it may switch later.
TaskHandle spawn_snet_original(Runtime& runtime, bus::EventSender sender, std::string relay_url,
                               const std::optional<std::filesystem::path>& stations_dir, std::string msil_base) {
  std::error_code ec;
  // The test for no directory comes first because the path expression dereferences it. With ec, a
  // file system error reads as no file instead of throwing.
  if (!stations_dir || !std::filesystem::is_regular_file(*stations_dir / kSnetPixelsFile, ec)) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: 缺少 media/stations/pixels.csv，S-Net 原版回退 Tesk 中转");
    return spawn_snet_tesk(runtime, std::move(sender), std::move(relay_url));
  }
  auto text = read_station_file(*stations_dir / kSnetPixelsFile);
  if (!text) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: 读取 pixels.csv 失败，回退 Tesk 中转",
                     {{"error", text.error()}});
    return spawn_snet_tesk(runtime, std::move(sender), std::move(relay_url));
  }
  auto points = parse_snet_points(*text);
  // parse_snet_points skips bad lines without an error, so a table with only a header or malformed
  // lines ends here too.
  if (points.empty()) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: pixels.csv 为空，S-Net 原版回退 Tesk 中转");
    return spawn_snet_tesk(runtime, std::move(sender), std::move(relay_url));
  }
  detail::log_line(spdlog::level::info, kTarget, "stations: spawn original MSIL S-Net",
                   {{"n", std::to_string(points.size())}});
  return spawn_snet_tiles(runtime, std::move(sender), std::move(points), std::move(relay_url), std::move(msil_base));
}

// Each enabled feed adds one handle, in the order JMA, S-net, KMA. Disabled feeds leave no gap, so
// a position in the list does not tell which feed it is. The sender is copied into each call
// because several tasks may need it.
std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::StationsConfig config,
                              std::optional<std::filesystem::path> stations_dir, StationEndpoints endpoints) {
  std::vector<TaskHandle> handles;
  if (config.jma_enabled) {
    const std::string s = source_word(config.jma_source);
    // Any other word, a misspelling included, selects the relay.
    if (s == "kmoni" || s == "lmoni") {
      const bool lmoni = s == "lmoni";
      detail::log_line(spdlog::level::info, kTarget,
                       lmoni ? "stations: spawn original NIED lmoni" : "stations: spawn original NIED kmoni");
      handles.push_back(spawn_nied_image(runtime, stations_dir, sender, lmoni, endpoints.nied_base));
    } else {
      detail::log_line(spdlog::level::info, kTarget, "stations: spawn Tesk /kmoni (no auth)",
                       {{"url", redact_url(config.jma_tesk_ws)}});
      handles.push_back(ws::spawn_ws_loop(runtime, sender, relay_opts(config.jma_tesk_ws, kJmaLink), kmoni_handler()));
    }
  }
  if (config.snet_enabled) {
    // Only this word asks for the tiles, and spawn_snet_original may still settle on the relay.
    if (source_word(config.snet_source) == "original") {
      handles.push_back(
          spawn_snet_original(runtime, sender, config.snet_tesk_ws, stations_dir, std::move(endpoints.msil_base)));
    } else {
      handles.push_back(spawn_snet_tesk(runtime, sender, config.snet_tesk_ws));
    }
  }
  // No source word is read here: the relay is the one way to get this feed.
  if (config.kma_enabled) {
    detail::log_line(spdlog::level::info, kTarget, "stations: spawn Tesk /kma-station (no auth)",
                     {{"url", redact_url(config.kma_tesk_ws)}});
    handles.push_back(ws::spawn_ws_loop(runtime, sender, relay_opts(config.kma_tesk_ws, kKmaLink), kma_handler()));
  }
  return handles;
}

}  // namespace tesk_net::sources::stations
