#include "tesk_net/sources/fssn.hpp"

#include "log.hpp"
#include "tesk_net/adapter/fssn.hpp"
#include "tesk_util/log_sanitize.hpp"

namespace tesk_net::sources::fssn {

ws::WsLoopOpts loop_opts(const std::string& url) {
  ws::WsLoopOpts o;
  o.url = url;
  o.source = kLink;
  o.on_open = {"fssnlist"};  // the current list, answered as "fssnlist_response"
  // The service drops a client that stays quiet; its "pong" answers also keep
  // the watchdog fed on a day without earthquakes.
  o.periodic = {"ping"};
  o.periodic_secs = 20;
  o.max_backoff_secs = 60;
  o.stale_secs = 60;
  return o;
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::FssnSourceConfig config) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  detail::log_line(spdlog::level::info, "tesk_net::sources::fssn", "fssn: spawn ws",
                   {{"url", tesk_util::log_sanitize::redact_url(config.ws_url)}});
  ws::FrameHandler handler = [](const bus::EventSender& tx, std::string_view text) {
    adapter::ingest_fssn_frame(tx, text);
  };
  handles.push_back(ws::spawn_ws_loop(runtime, std::move(sender), loop_opts(config.ws_url), std::move(handler)));
  return handles;
}

}  // namespace tesk_net::sources::fssn
