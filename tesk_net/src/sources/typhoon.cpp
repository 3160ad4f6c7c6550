/*
 * Polls an HTTP list of typhoons and sends each list it can read as one event. spawn starts a
 * single task; each round of poll fetches the address with a fresh time stamp, hands the body to
 * parse_typhoon_list and reports the link's state. The parser goes down level by level, from item
 * to track point to forecast, and drops whatever lacks a position while the rest stays. Values are
 * looked up under several key names, as text or as number, and the first usable one wins.
 */
#include "tesk_net/sources/typhoon.hpp"

#include <chrono>
#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "failure_streak.hpp"
#include "log.hpp"
#include "tesk_net/http.hpp"
#include "tesk_net/json.hpp"
#include "tesk_util/log_sanitize.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"
#include "url.hpp"

namespace tesk_net::sources::typhoon {

namespace asio = boost::asio;
using Json = nlohmann::json;
using tesk_core::LinkState;
using tesk_core::TyphoonForecast;
using tesk_core::TyphoonForecastPoint;
using tesk_core::TyphoonInfo;
using tesk_core::TyphoonQuadrants;
using tesk_core::TyphoonTrackPoint;
using tesk_util::log_sanitize::redact_secrets;
using Keys = std::initializer_list<std::string_view>;

namespace {

constexpr std::string_view kTarget = "tesk_net::sources::typhoon";
constexpr std::chrono::milliseconds kRequestTimeout{45'000};

// [SECTION] value forms of the list

const Json* member(const Json& value, std::string_view key) {
  // Anything but an object counts as an object without the key, so the readers can be run on list
  // elements of any type.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A number as text: integers as their digits; other numbers in the reader's
// own form ("1.0"), which never equals an integer's text.
std::string number_text(const Json& v) {
  // Unsigned is asked first: is_number_integer is true for unsigned values too, and those above
  // the signed 64-bit range would not survive the signed read.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return v.dump();
}

// The first key that gives a finite number. Texts are read whole after
// trimming. Not-a-number and infinities are passed over: a position or a
// pressure of "nan" is no value, and drawing it would put a storm nowhere.
std::optional<double> number_value(const Json& value, Keys keys) {
  // A key with an unusable value does not end the search: {"lng":"nan","lon":"121.5"} read with
  // lng, longitude, lon gives 121.5.
  for (const auto key : keys) {
    const Json* v = member(value, key);
    if (v == nullptr) continue;
    std::optional<double> got;
    if (v->is_number()) {
      got = v->get<double>();
    } else if (v->is_string()) {
      got = tesk_util::num::parse_decimal(tesk_util::text::trim(v->get_ref<const std::string&>()));
    }
    if (got && std::isfinite(*got)) return got;
  }
  return std::nullopt;
}

// Missing or unreadable gives 0, the same as a real 0; read_item counts on this and takes a power
// below 1 as not given. The saturating cast is there because a plain cast of a double outside the
// 32-bit range is undefined.
std::int32_t integer_value(const Json& value, std::string_view key) {
  const auto v = number_value(value, {key});
  return v ? tesk_util::num::saturating_cast<std::int32_t>(*v) : 0;
}

// A text goes to the pipe reader; a single number is one radius for all four quadrants, so 300
// gives 300 four times. Zero, negative and non-finite numbers give no value, not a circle of size
// zero.
std::optional<TyphoonQuadrants> quadrant_value(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return TyphoonQuadrants::from_pipe(v->get_ref<const std::string&>());
  if (v->is_number()) {
    const double r = v->get<double>();
    if (std::isfinite(r) && r > 0) return TyphoonQuadrants{r, r, r, r};
  }
  return std::nullopt;
}

// Missing, null, arrays and objects keep an item; true keeps it; any other
// value keeps it only as the text "1" or an empty text.
bool is_active(const Json& item) {
  const Json* v = member(item, "isactive");
  if (v == nullptr || v->is_null() || v->is_array() || v->is_object()) return true;
  if (v->is_boolean()) return v->get<bool>();
  // The text is compared as it stands, without trimming: the number 1 and the text "1" keep the
  // item, while 0, 1.0 and " 1" drop it.
  const std::string text = v->is_string() ? v->get<std::string>() : number_text(*v);
  return text.empty() || text == "1";
}

// [SECTION] the levels of the list

std::optional<TyphoonForecastPoint> read_forecast_point(const Json& p) {
  // The position is the one thing a forecast point must have; a missing time or grade becomes an
  // empty text and a missing power 0.
  const auto lon = number_value(p, {"lng", "longitude", "lon"});
  const auto lat = number_value(p, {"lat", "latitude"});
  if (!lon || !lat) return std::nullopt;
  TyphoonForecastPoint out;
  out.lon = *lon;
  out.lat = *lat;
  out.time = json_str(p, {"time"}).value_or("");
  out.grade = json_str(p, {"strong"}).value_or("");
  out.power = integer_value(p, "power");
  return out;
}

// Points without a position are dropped before the length is judged: a forecast with three points,
// two of them without a latitude, is left with one and is not kept.
std::vector<TyphoonForecast> read_forecasts(const Json& point) {
  std::vector<TyphoonForecast> out;
  const Json* list = member(point, "forecast");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& f : *list) {
    TyphoonForecast forecast;
    forecast.agency = json_str(f, {"tm", "agency"}).value_or("");
    if (const Json* pts = member(f, "forecastpoints"); pts != nullptr && pts->is_array()) {
      for (const auto& p : *pts) {
        if (auto fp = read_forecast_point(p)) forecast.points.push_back(std::move(*fp));
      }
    }
    // One point is a position, not a track: nothing to draw.
    if (forecast.points.size() >= 2) out.push_back(std::move(forecast));
  }
  return out;
}

// The caller sets last_element from the place in the source list, not among the points that could
// be read. A last element without a position is dropped with its forecasts, and no earlier point
// has its forecasts read instead.
std::optional<TyphoonTrackPoint> read_track_point(const Json& p, bool last_element) {
  const auto lon = number_value(p, {"lng", "longitude", "lon"});
  const auto lat = number_value(p, {"lat", "latitude"});
  if (!lon || !lat) return std::nullopt;
  TyphoonTrackPoint out;
  out.lon = *lon;
  out.lat = *lat;
  // Forecasts start from the latest position only.
  if (last_element) out.forecasts = read_forecasts(p);
  out.time = json_str(p, {"time"}).value_or("");
  out.grade = json_str(p, {"strong"}).value_or("");
  out.power = integer_value(p, "power");
  // Here and for pressure and movement speed, 0 stands for "not given", which read_item uses to
  // decide when to fall back to the item's own keys.
  out.wind_speed = number_value(p, {"speed"}).value_or(0.0);
  out.pressure_hpa = number_value(p, {"pressure"}).value_or(0.0);
  out.move_direction = json_str(p, {"movedirection", "moveDirection"}).value_or("");
  out.move_speed = number_value(p, {"movespeed", "moveSpeed"}).value_or(0.0);
  out.radius7 = quadrant_value(p, "radius7");
  out.radius10 = quadrant_value(p, "radius10");
  out.radius12 = quadrant_value(p, "radius12");
  return out;
}

// An item needs three things to become a storm: it is active, it has an id, and a position can be
// found in its track or in its own keys.
std::optional<TyphoonInfo> read_item(const Json& item) {
  if (!is_active(item)) return std::nullopt;
  auto id = json_str(item, {"id", "tfid"});
  if (!id) return std::nullopt;
  TyphoonInfo out;
  // Must come before the id is moved away on the next step, since a storm without a name is shown
  // under its id.
  out.name = json_str(item, {"name"}).value_or(*id);
  out.id = std::move(*id);
  out.name_en = json_str(item, {"name_en", "enname", "nameEn"}).value_or("");
  if (const Json* pts = member(item, "points"); pts != nullptr && pts->is_array()) {
    const std::size_t n = pts->size();
    for (std::size_t i = 0; i < n; ++i) {
      if (auto p = read_track_point((*pts)[i], i + 1 == n)) out.points.push_back(std::move(*p));
    }
  }
  // Points into out.points, so nothing may be added to the track from here on: growth could move
  // the points and leave the pointer dangling.
  const TyphoonTrackPoint* last = out.points.empty() ? nullptr : &out.points.back();
  if (last != nullptr) {
    out.lon = last->lon;
    out.lat = last->lat;
  } else {
    // Reached only when no track point could be read. Without a position of its own the item is
    // dropped, since it has no place on the map.
    const auto lon = number_value(item, {"longitude", "centerlng", "lng"});
    const auto lat = number_value(item, {"latitude", "centerlat", "lat"});
    if (!lon || !lat) return std::nullopt;
    out.lon = *lon;
    out.lat = *lat;
  }
  // The latest track point speaks for the storm; the item's own keys fill
  // what it leaves out.
  out.grade = last != nullptr && !last->grade.empty() ? last->grade : json_str(item, {"type", "strong"}).value_or("");
  // Numbers fall back when the track gives no positive value: a last point without power and an
  // item with "power": "12" give 12. Texts do the same when empty.
  out.power = last != nullptr && last->power >= 1 ? last->power : integer_value(item, "power");
  out.pressure_hpa =
      last != nullptr && last->pressure_hpa > 0 ? last->pressure_hpa : number_value(item, {"pressure"}).value_or(0.0);
  out.wind_speed = last != nullptr && last->wind_speed > 0 ? last->wind_speed
                                                           : number_value(item, {"windSpeed", "speed"}).value_or(0.0);
  out.move_direction = last != nullptr && !last->move_direction.empty()
                           ? last->move_direction
                           : json_str(item, {"moveDirection", "movedirection"}).value_or("");
  out.move_speed = last != nullptr && last->move_speed > 0
                       ? last->move_speed
                       : number_value(item, {"moveSpeed", "movespeed"}).value_or(0.0);
  out.update_time = json_str(item, {"updateTime", "endtime", "time"}).value_or("");
  return out;
}

// [SECTION] the poll

struct PollArgs {
  bus::EventSender sender;
  std::string url;
  // The loop uses this value as it is; spawn passes one that is already within the limits.
  std::uint64_t interval_secs = kMinPollSecs;
};

std::int64_t now_epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative stamp; it is held at 0.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Takes ownership of `raw` (no class-type coroutine parameters by value).
asio::awaitable<void> poll(TaskScope& scope, PollArgs* raw) {
  // Taken over before anything can throw, so the arguments are freed on every way out, the stop
  // check below included.
  const std::unique_ptr<PollArgs> args(raw);
  const bus::EventSender& sender = args->sender;
  Runtime& rt = scope.runtime();
  scope.throw_if_stopped();
  // Built once and used for all rounds. If that fails, the task reports Failed and ends, with no
  // later attempt.
  auto client = HttpClient::build(HttpOptions{std::string(kPollUserAgent), kRequestTimeout, {}, rt.options().tls_ca_file});
  if (!client) {
    detail::log_line(spdlog::level::warn, kTarget, fmt::format("typhoon client: {}", client.error().display()));
    bus::emit_health(sender, kLink, LinkState::Failed);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  detail::FailureStreak streak(rt.time().real(detail::FailureStreak::kRemindEvery),
                               rt.time().real(detail::FailureStreak::kSettleAfter));
  // One round is: report Connecting, fetch, judge the answer, report the result, wait. The wait
  // starts after the answer is handled, so rounds are spaced by the interval plus the time the
  // request took.
  for (;;) {
    bus::emit_health(sender, kLink, LinkState::Connecting);
    auto request = client->get(rt, request_address(args->url, now_epoch_ms()));
    HttpResult answer = co_await std::move(request);
    // Checked after each wait, so a task stopped in the meantime neither logs nor sends.
    scope.throw_if_stopped();
    // Stays Failed unless the list was read, so the failure branches need not set it.
    LinkState state = LinkState::Failed;
    if (!answer) {
      const char* format = answer.error().kind == HttpFailure::Body ? "typhoon body: {}" : "typhoon fetch: {}";
      const std::string message = fmt::format(fmt::runtime(format), redact_secrets(answer.error().text));
      detail::log_failure(streak, kTarget, message, {}, detail::failure_identity(message));
    } else if (!answer->success()) {
      // The status is part of the identity, so 503 after 500 is told apart from more of the same.
      detail::log_failure(streak, kTarget, "typhoon http", {{"status", std::to_string(answer->status)}},
                          "typhoon http " + std::to_string(answer->status));
    } else if (auto list = parse_typhoon_list(answer->body); !list) {
      // The reader's message names a place in the body, which differs from
      // one broken body to the next: a list that keeps failing to read is
      // one failure.
      detail::log_failure(streak, kTarget, fmt::format("typhoon parse: {}", redact_secrets(list.error())), {},
                          "typhoon parse");
    } else {
      detail::log_recovery(streak, kTarget, "typhoon poll recovered");
      // Sent even when empty: no typhoon is active any more.
      (void)sender.send(bus::NetEvent{bus::NetEvent::Typhoons{std::move(*list)}});
      state = LinkState::Connected;
    }
    bus::emit_health(sender, kLink, state);
    timer.expires_after(rt.time().real(std::chrono::seconds(args->interval_secs)));
    co_await timer.async_wait(asio::use_awaitable);
    scope.throw_if_stopped();
  }
}

}  // namespace

// Settings outside the limits are pulled to the nearer one: 0 becomes kMinPollSecs.
std::uint64_t poll_interval_secs(std::uint64_t poll_secs) {
  return std::clamp(poll_secs, kMinPollSecs, kMaxPollSecs);
}

std::string request_address(std::string_view url, std::int64_t now_ms) {
  std::string out(url);
  // The search starts behind the user and password, where a "?" does not open a query.
  out += out.find('?', detail::after_user_info(out)) == std::string::npos ? '?' : '&';
  out += "_=";
  out += std::to_string(now_ms);
  return out;
}

// Empty texts and values that are neither text nor number are passed over like missing keys.
// Numbers count as text, so {"id":"","tfid":202401} read with id, tfid gives "202401".
std::optional<std::string> json_str(const Json& value, Keys keys) {
  for (const auto key : keys) {
    const Json* v = member(value, key);
    if (v == nullptr) continue;
    if (v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    if (v->is_number()) return number_text(*v);
  }
  return std::nullopt;
}

// Takes a bare array or an object with the array under "data". Only a body that does not parse is
// an error; any other document gives an empty list, which poll sends on as no active typhoon.
std::expected<std::vector<TyphoonInfo>, std::string> parse_typhoon_list(std::string_view body) {
  std::string error;
  const auto doc = tesk_net::json::parse(body, {}, &error);
  if (!doc) return std::unexpected(std::move(error));
  const Json* items = doc->is_array() ? &*doc : member(*doc, "data");
  std::vector<TyphoonInfo> out;
  if (items == nullptr || !items->is_array()) return out;
  for (const auto& item : *items) {
    // One unusable item is left out without spoiling the rest of the list.
    if (auto t = read_item(item)) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<TaskHandle> spawn(Runtime& runtime, bus::EventSender sender, tesk_config::TyphoonSourceConfig config) {
  std::vector<TaskHandle> handles;
  if (!config.enabled) return handles;
  // Clamped once here, so the logged interval is the one the task uses.
  const std::uint64_t interval = poll_interval_secs(config.poll_secs);
  detail::log_line(spdlog::level::info, kTarget, "typhoon: spawn http poll",
                   {{"url", tesk_util::log_sanitize::redact_url(config.url)}, {"poll_secs", std::to_string(interval)}});
  handles.push_back(spawn_task(runtime, "typhoon:poll",
                               [tx = std::move(sender), url = config.url, interval](TaskScope& scope) {
                                 // The raw pointer is owned by poll from its first statement on.
                                 // The sender and address are copied, so the closure keeps its
                                 // own.
                                 return poll(scope, new PollArgs{tx, url, interval});
                               }));
  return handles;
}

}  // namespace tesk_net::sources::typhoon
