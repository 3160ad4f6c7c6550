// The MSIL S-net tile sampler: polls MSIL's newest tile time, joins the two
// tiles of each new time and reads the colour at every station's pixel. When
// MSIL cannot be reached at the start, or keeps failing to name a time, the
// task gives the tiles up for good and runs the S-net relay instead.

#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "sources/station_tasks.hpp"
#include "tesk_util/text.hpp"

namespace tesk_net::sources::stations {

namespace asio = boost::asio;
using tesk_core::LinkState;

namespace {

// A time request every 5 s keeps the station clock ticking while MSIL repeats
// its time, at the cost of one small request.
constexpr std::chrono::seconds kSnetPause{5};
constexpr std::chrono::seconds kSnetTimeout{12};
constexpr std::string_view kTimesPath = "/data/tiles/smoni/targetTimes.json";
// Cycles in a row without a time after which the relay takes over.
constexpr std::uint32_t kMaxFailures = 2;

struct SnetArgs {
  std::vector<SnetPoint> points;
  std::string relay_url;
  bus::EventSender sender;
  std::string base;
};

// Polls until MSIL has too often failed to name a time.
asio::awaitable<void> sample_until_failing(TaskScope& scope, const SnetArgs& args, const HttpClient& client) {
  Runtime& rt = scope.runtime();
  const bus::EventSender& tx = args.sender;
  bus::emit_health(tx, kSnetSource, LinkState::Connected);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string last_time;
  std::uint32_t failures = 0;
  const auto failed = [&] {
    if (failures < UINT32_MAX) ++failures;
    bus::emit_health(tx, kSnetSource, LinkState::Connecting);
  };
  for (;;) {
    // Kept out of the co_await expressions (g++ 12 and class temporaries).
    auto fetch = fetch_snet_latest_time(rt, client, args.base);
    const std::optional<std::string> time = co_await std::move(fetch);
    scope.throw_if_stopped();
    if (!time) {
      failed();
    } else {
      // Only cycles that cannot even name a time count towards the switch.
      failures = 0;
      if (*time == last_time) {
        (void)tx.send(bus::NetEvent::StationClock{kSnetSource, std::nullopt});
      } else {
        auto sampling = sample_snet_tiles(rt, client, args.base, *time, args.points);
        auto samples = co_await std::move(sampling);
        scope.throw_if_stopped();
        if (!samples) {
          failed();
        } else {
          (void)tx.send(bus::NetEvent::Stations{kSnetSource, std::move(*samples)});
          last_time = *time;
          bus::emit_health(tx, kSnetSource, LinkState::Connected);
        }
      }
    }
    if (failures > kMaxFailures) {
      detail::log_line(spdlog::level::warn, kTarget, "stations: MSIL S-Net 连续失败，回退 Tesk 中转");
      co_return;
    }
    timer.expires_after(rt.time().real(kSnetPause));
    co_await timer.async_wait(asio::use_awaitable);
    scope.throw_if_stopped();
  }
}

// Takes ownership of `raw` (no class-type coroutine parameters by value).
asio::awaitable<void> run_snet_tiles(TaskScope& scope, SnetArgs* raw) {
  const std::unique_ptr<SnetArgs> args(raw);
  Runtime& rt = scope.runtime();
  scope.throw_if_stopped();
  HttpOptions options;
  options.user_agent = std::string(kPollUserAgent);
  options.timeout = kSnetTimeout;
  options.ca_file = rt.options().tls_ca_file;
  options.max_body_bytes = kMaxImageBytes;
  options.binary_body = true;
  const auto client = build_sampler_client(std::move(options));
  std::optional<std::string> probed;
  if (client) {
    auto probe = fetch_snet_latest_time(rt, *client, args->base);
    probed = co_await std::move(probe);
    scope.throw_if_stopped();
  }
  if (!probed) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: MSIL S-Net 不可达，回退 Tesk 中转");
  } else {
    auto sampling = sample_until_failing(scope, *args, *client);
    co_await std::move(sampling);
  }
  // For good: only a hub restart tries the tiles again.
  auto relay = ws::run_ws_loop(scope, args->sender, relay_opts(args->relay_url, kSnetLink), snet_relay_handler());
  co_await std::move(relay);
}

}  // namespace

asio::awaitable<std::optional<std::string>> fetch_snet_latest_time(Runtime& runtime, const HttpClient& client,
                                                                   const std::string& base) {
  auto request = client.get(runtime, base + std::string(kTimesPath));
  const HttpResult answer = co_await std::move(request);
  if (!answer || !answer->success()) co_return std::nullopt;
  co_return snet_time_from_json(tesk_util::text::sanitize_utf8(answer->body));
}

asio::awaitable<std::optional<std::vector<tesk_core::StationSample>>> sample_snet_tiles(
    Runtime& runtime, const HttpClient& client, const std::string& base, const std::string& time,
    const std::vector<SnetPoint>& points) {
  const std::string upper_url = snet_tile_url(base, time, true);
  const std::string lower_url = snet_tile_url(base, time, false);
  // One after the other: MSIL is a public service, not ours to load.
  auto upper_request = client.get(runtime, upper_url);
  HttpResult upper_body = co_await std::move(upper_request);
  if (!upper_body) co_return std::nullopt;
  auto lower_request = client.get(runtime, lower_url);
  HttpResult lower_body = co_await std::move(lower_request);
  if (!lower_body) co_return std::nullopt;
  // An error answer comes without its body, which then decodes as no image.
  auto upper_decoding = decode_station_image_off_task(runtime, std::move(upper_body->body));
  const auto upper = co_await std::move(upper_decoding);
  if (!upper) co_return std::nullopt;
  auto lower_decoding = decode_station_image_off_task(runtime, std::move(lower_body->body));
  const auto lower = co_await std::move(lower_decoding);
  if (!lower) co_return std::nullopt;
  co_return sample_snet_canvas(*upper, *lower, points);
}

TaskHandle spawn_snet_tiles(Runtime& runtime, bus::EventSender sender, std::vector<SnetPoint> points,
                            std::string relay_url, std::string msil_base) {
  return spawn_task(runtime, "stations:snet-tiles",
                    [points = std::move(points), relay = std::move(relay_url), tx = std::move(sender),
                     base = std::move(msil_base)](TaskScope& scope) {
                      return run_snet_tiles(scope, new SnetArgs{points, relay, tx, base});
                    });
}

}  // namespace tesk_net::sources::stations
