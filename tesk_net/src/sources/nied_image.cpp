// The NIED image sampler: polls the monitor's newest image time, fetches the
// real-time intensity GIF of each new time and reads the colour at every
// station's pixel.

#include <memory>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "tesk_net/blocking.hpp"
#include "sources/station_tasks.hpp"

namespace tesk_net::sources::stations {

namespace asio = boost::asio;
using tesk_core::LinkState;

namespace {

// The monitor publishes a new image every second; polling a little faster
// never misses one and costs one small JSON request per round.
constexpr std::chrono::milliseconds kNiedPause{800};
constexpr std::chrono::seconds kNiedTimeout{8};
constexpr std::string_view kLatestPath = "/webservice/server/pros/latest.json";

// What one sampler run needs, owned by the coroutine. The fetches take `base` by reference, so it
// has to live as long as the loop does.
struct NiedArgs {
  std::optional<std::filesystem::path> stations_dir;
  bus::EventSender sender;
  bool lmoni = false;
  std::string base;
};

// Takes ownership of `raw` (no class-type coroutine parameters by value).
asio::awaitable<void> run_nied(TaskScope& scope, NiedArgs* raw) {
  // From here on each way out frees the arguments, including the exception that a stop raises.
  const std::unique_ptr<NiedArgs> args(raw);
  const bus::EventSender& tx = args->sender;
  Runtime& rt = scope.runtime();
  scope.throw_if_stopped();
  std::error_code ec;
  // An unset folder is tested first, so it is never dereferenced. With `ec` a file system error
  // reads as "not a regular file" instead of throwing.
  if (!args->stations_dir || !std::filesystem::is_regular_file(*args->stations_dir / kNiedPointsFile, ec)) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: 缺少 media/stations/nied_point.csv，原版 NIED 无法启动");
    bus::emit_health(tx, kNiedSource, LinkState::Failed);
    co_return;
  }
  auto loaded = load_nied_points(*args->stations_dir / kNiedPointsFile);
  if (!loaded) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: 读取 nied_point.csv 失败", {{"error", loaded.error()}});
    co_return;
  }
  const std::vector<NiedPoint> points = std::move(*loaded);
  if (points.empty()) {
    detail::log_line(spdlog::level::warn, kTarget, "stations: nied_point.csv 为空");
    co_return;
  }
  detail::log_line(spdlog::level::info, kTarget, "stations: NIED points loaded",
                   {{"n", std::to_string(points.size())}, {"kind", args->lmoni ? "lmoni" : "kmoni"}});
  // Reported once the points are loaded, before any request; the first round that fails turns it
  // to Connecting.
  bus::emit_health(tx, kNiedSource, LinkState::Connected);

  HttpOptions options;
  options.timeout = kNiedTimeout;  // and, unlike the other polls, no user agent header
  options.ca_file = rt.options().tls_ca_file;
  options.max_body_bytes = kMaxImageBytes;
  options.binary_body = true;
  const auto client = build_sampler_client(std::move(options));
  if (!client) {
    bus::emit_health(tx, kNiedSource, LinkState::Failed);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Moves on only after an image was sampled and sent. Times A, A, B therefore cost three JSON
  // requests but two images, and a failed image is tried again next round.
  std::string last_time;
  for (;;) {
    // Kept out of the co_await expressions (g++ 12 and class temporaries).
    auto fetch = fetch_latest_time(rt, *client, args->base);
    const std::optional<std::string> time = co_await std::move(fetch);
    // Checked after each wait in the loop, so a stopped task sends no event based on an answer
    // that came in late.
    scope.throw_if_stopped();
    if (!time) {
      bus::emit_health(tx, kNiedSource, LinkState::Connecting);
    } else if (*time != last_time) {
      auto sampling = sample_nied_gif(rt, *client, args->base, *time, points);
      auto samples = co_await std::move(sampling);
      scope.throw_if_stopped();
      if (!samples) {
        // `last_time` stays: the same image is asked for again.
        bus::emit_health(tx, kNiedSource, LinkState::Connecting);
      } else {
        // Dated by the image's own time: a monitor serving old images must
        // not look live.
        (void)tx.send(bus::NetEvent::Stations{kNiedSource, std::move(*samples), nied_time_ms(*time)});
        last_time = *time;
        bus::emit_health(tx, kNiedSource, LinkState::Connected);
      }
    }
    // Counted from the end of the round, so the work adds to the period. The time scale applies
    // too: a factor of 0.5 makes the pause 400 ms.
    timer.expires_after(rt.time().real(kNiedPause));
    co_await timer.async_wait(asio::use_awaitable);
    scope.throw_if_stopped();
  }
}

}  // namespace

// Tries the caller's options first and then plainer ones that keep only the CA file, the body
// limit and the binary flag. They are copied up front because the first attempt consumes
// `options`. Only when both attempts fail is the result empty, and the log then names the second
// error.
std::optional<HttpClient> build_sampler_client(HttpOptions options, const ClientBuilder& build) {
  HttpOptions fallback_options;
  fallback_options.ca_file = options.ca_file;
  fallback_options.max_body_bytes = options.max_body_bytes;
  fallback_options.binary_body = options.binary_body;
  if (auto client = build(std::move(options))) return std::move(*client);
  auto fallback = build(std::move(fallback_options));
  if (fallback) return std::move(*fallback);
  detail::log_line(spdlog::level::warn, kTarget, fmt::format("stations http client: {}", fallback.error().display()));
  return std::nullopt;
}

// Empty for a failed request and for a non-success status, and otherwise whatever the JSON reader
// makes of the body; the caller treats each empty result as "try again". `client` and `base` are
// references and must outlive the wait.
asio::awaitable<std::optional<std::string>> fetch_latest_time(Runtime& runtime, const HttpClient& client,
                                                              const std::string& base) {
  auto request = client.get(runtime, base + std::string(kLatestPath));
  const HttpResult answer = co_await std::move(request);
  if (!answer || !answer->success()) co_return std::nullopt;
  co_return nied_time_from_json(answer->body);
}

// Fetches, decodes, then reads the points, each step needing the one before. An empty optional
// means no image was obtained or it could not be decoded.
asio::awaitable<std::optional<std::vector<tesk_core::StationSample>>> sample_nied_gif(
    Runtime& runtime, const HttpClient& client, const std::string& base, const std::string& time,
    const std::vector<NiedPoint>& points) {
  auto request = client.get(runtime, nied_image_url(base, time));
  HttpResult answer = co_await std::move(request);
  if (!answer || !answer->success()) co_return std::nullopt;
  // The body is moved on rather than copied; `answer` must not be read for it after this.
  auto decoding = decode_station_image_off_task(runtime, std::move(answer->body));
  const auto image = co_await std::move(decoding);
  if (!image) co_return std::nullopt;
  co_return sample_nied_image(*image, points);
}

// Decoding is CPU work, so it runs on the blocking pool and leaves the io threads free for other
// connections.
asio::awaitable<std::optional<StationImage>> decode_station_image_off_task(Runtime& runtime, std::string body) {
  // The job owns the bytes, and the span it passes on points into them, so they stay valid for the
  // whole decode on the other thread.
  auto job = [body = std::move(body)] {
    return decode_station_image({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  };
  co_return co_await run_blocking(runtime.blocking(), std::move(job));
}

// Only starts the task; missing files and client errors show up later, as log lines from run_nied
// and in some cases as a Failed link.
TaskHandle spawn_nied_image(Runtime& runtime, std::optional<std::filesystem::path> stations_dir,
                            bus::EventSender sender, bool lmoni, std::string nied_base) {
  return spawn_task(runtime, "stations:nied",
                    [dir = std::move(stations_dir), tx = std::move(sender), lmoni,
                     base = std::move(nied_base)](TaskScope& scope) {
                      // Copies the captures instead of moving them, which leaves them intact in
                      // the lambda. run_nied takes over the raw pointer.
                      return run_nied(scope, new NiedArgs{dir, tx, lmoni, base});
                    });
}

}  // namespace tesk_net::sources::stations
