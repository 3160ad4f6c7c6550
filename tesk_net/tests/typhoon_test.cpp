// The typhoon list reader, and the poll against a loopback HTTP server.

#include "tesk_net/sources/typhoon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/loop_fixture.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

namespace {

using tesk_core::LinkState;
using tesk_core::TyphoonInfo;
using tesk_core::TyphoonQuadrants;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::wait_until;
namespace typhoon = tesk_net::sources::typhoon;
using namespace std::chrono_literals;

// Parses a body that has to be accepted. A refused body fails the test without stopping it and
// yields an empty list, so callers that index the result assert its size first.
std::vector<TyphoonInfo> read(const std::string& body) {
  auto got = typhoon::parse_typhoon_list(body);
  EXPECT_TRUE(got.has_value()) << body;
  return got ? *got : std::vector<TyphoonInfo>{};
}

// One item with a position of its own and the given extra keys.
std::string typhoon_item(std::string_view extra) {
  // Doubled braces are fmt's escape for a single one. The comma is written only with extra keys,
  // so typhoon_item("") gives {"id":"2405","centerlng":130,"centerlat":20} and stays valid JSON.
  return fmt::format(R"({{"id":"2405","centerlng":130,"centerlat":20{}{}}})", extra.empty() ? "" : ",", extra);
}

TEST(TyphoonListTest, RootForms) {
  // Valid JSON with nothing to list is an empty result and not an error, even a bare number or
  // null. The "Data" body holds a complete item and still gives nothing, so the "data" key is
  // matched by case.
  for (const char* body : {"[]", R"({"data":[]})", R"({"data":{}})", "{}", R"({"Data":[{"id":"1","lng":1,"lat":2}]})",
                           "5", "null", R"("text")"}) {
    EXPECT_TRUE(read(body).empty()) << body;
  }
  EXPECT_EQ(read(fmt::format(R"({{"data":[{}]}})", typhoon_item(""))).size(), 1u);
  // Text that is not JSON takes the error side of the result, and the error must carry a message.
  const auto bad = typhoon::parse_typhoon_list("{nope");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  // Items that are not objects have no id.
  EXPECT_EQ(read(fmt::format(R"([1, "x", null, [], {}])", typhoon_item(""))).size(), 1u);
}

TEST(TyphoonListTest, ActiveFilter) {
  // Each pair is the extra key text and whether the item stays. A missing, null, empty, array or
  // object value keeps it, as do true, 1 and "1". Other scalars drop it: 1.0 equals 1 as a number
  // but is refused, and " 1" is not trimmed.
  const std::pair<const char*, bool> cases[] = {
      {"", true},           {R"("isactive":true)", true},  {R"("isactive":1)", true},
      {R"("isactive":"1")", true}, {R"("isactive":"")", true}, {R"("isactive":null)", true},
      {R"("isactive":[0])", true}, {R"("isactive":{})", true}, {R"("isactive":false)", false},
      {R"("isactive":0)", false},  {R"("isactive":"0")", false}, {R"("isactive":"true")", false},
      {R"("isactive":1.0)", false}, {R"("isactive":" 1")", false}, {R"("isactive":-1)", false},
  };
  // The item has an id and a position of its own, so the flag alone can decide whether it is
  // dropped.
  for (const auto& [extra, kept] : cases) EXPECT_EQ(read("[" + typhoon_item(extra) + "]").size(), kept ? 1u : 0u) << extra;
}

TEST(TyphoonListTest, IdsNamesAndTexts) {
  // Five items go in and four come out, because a null "tfid" leaves the third without an id. An
  // empty "id" falls through to "tfid", numbers become text (2405 gives "2405"), and an absent or
  // empty name is replaced by the id.
  auto got = read(R"([{"id":2405,"lng":130,"lat":20},{"id":"","tfid":"T1","name":"海葵","enname":"Haikui","lng":1,"lat":2},)"
                  R"({"tfid":null,"lng":1,"lat":2},{"id":"2405","name":"","nameEn":"x","lng":1,"lat":2},)"
                  R"({"id":-7,"name":1.5,"lng":1,"lat":2}])");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].id, "2405");
  EXPECT_EQ(got[0].name, "2405");
  EXPECT_EQ(got[1].id, "T1");
  EXPECT_EQ(got[1].name, "海葵");
  EXPECT_EQ(got[1].name_en, "Haikui");
  // Two items with the same id both stay, in body order.
  EXPECT_EQ(got[2].id, "2405");
  EXPECT_EQ(got[2].name, "2405");
  EXPECT_EQ(got[2].name_en, "x");
  EXPECT_EQ(got[3].id, "-7");
  EXPECT_EQ(got[3].name, "1.5");

  const auto j = nlohmann::json::parse(R"({"a":"","b":null,"c":" x ","d":12,"e":false})");
  // Keys are tried in the given order. The empty string, null and false are passed over, and the
  // text found is returned with its spaces.
  EXPECT_EQ(typhoon::json_str(j, {"a", "b", "e", "c"}), " x ");
  EXPECT_EQ(typhoon::json_str(j, {"a", "d"}), "12");
  EXPECT_EQ(typhoon::json_str(j, {"a", "b", "e", "zz"}), std::nullopt);
  // The key "0" is not taken as an index into an array; a value that is not an object has no keys.
  EXPECT_EQ(typhoon::json_str(nlohmann::json::array({1}), {"0"}), std::nullopt);
}

TEST(TyphoonListTest, TrackPointsAndPosition) {
  // Six points go in and three stay. Text is trimmed and read as a number, and "abc" in "lng"
  // falls through to "lon". The third has a null latitude, the fourth a "nan" and the fifth a
  // latitude beyond the range of a double, so these three go.
  auto got = read(R"([{"id":"1","lng":100,"lat":10,"points":[)"
                  R"({"lng":" 121.5 ","lat":"20"},)"
                  R"({"lng":"abc","lon":121.6,"lat":21},)"
                  R"({"lng":122,"latitude":null},)"
                  R"({"lng":"nan","lat":22},)"
                  R"({"longitude":123,"lat":"1e400"},)"
                  R"({"lon":124.5,"latitude":23.5,"time":"2024-08-01 08:00","strong":"台风","power":12.9,"speed":33,)"
                  R"("pressure":"965","movedirection":"西北","moveDirection":"x","moveSpeed":20,"radius7":150,)"
                  R"("radius10":"100|80|60|40","radius12":0}]}])");
  ASSERT_EQ(got.size(), 1u);
  const auto& t = got[0];
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_EQ(t.points[0].lon, 121.5);
  EXPECT_EQ(t.points[0].lat, 20.0);
  EXPECT_EQ(t.points[1].lon, 121.6);
  const auto& last = t.points[2];
  // 12.9 is cut to 12, not rounded to 13.
  EXPECT_EQ(last.power, 12);
  EXPECT_EQ(last.wind_speed, 33);
  EXPECT_EQ(last.pressure_hpa, 965);
  // Within a point "movedirection" wins over "moveDirection"; among the item's own keys it is the
  // other way round.
  EXPECT_EQ(last.move_direction, "西北");
  EXPECT_EQ(last.move_speed, 20);
  EXPECT_EQ(last.time, "2024-08-01 08:00");
  // A single number stands for all four quadrants, text with bars is split in order, and 0 leaves
  // the radius unset.
  EXPECT_EQ(last.radius7, (TyphoonQuadrants{150, 150, 150, 150}));
  EXPECT_EQ(last.radius10, (TyphoonQuadrants{100, 80, 60, 40}));
  EXPECT_EQ(last.radius12, std::nullopt);
  // The storm stands at its last kept point, not at the item's own keys.
  EXPECT_EQ(t.lon, 124.5);
  EXPECT_EQ(t.lat, 23.5);
  EXPECT_EQ(t.grade, "台风");
  EXPECT_EQ(t.power, 12);
  EXPECT_EQ(t.pressure_hpa, 965);

  // Without usable points the item's keys place it; without them it goes.
  got = read(R"([{"id":"a","centerlng":"130.5","centerlat":25,"points":[{"lng":1}]},{"id":"b","points":"x"},)"
             R"({"id":"c","longitude":1}])");
  // Only "a" stays: its one point lacks a latitude, so "centerlng" and "centerlat" place it. For
  // "b" the points are not an array and no position is given, and "c" has a longitude alone.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "a");
  EXPECT_TRUE(got[0].points.empty());
  EXPECT_EQ(got[0].lon, 130.5);
  EXPECT_EQ(got[0].lat, 25.0);

  // Each of these values leaves the radius unset, yet the point itself must stay.
  for (const char* r : {"0", "-5", "\"\"", "\"0|0\"", "true", "null"}) {
    got = read(fmt::format(R"([{{"id":"r","points":[{{"lng":1,"lat":2,"radius7":{}}}]}}])", r));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].points[0].radius7, std::nullopt) << r;
  }
}

TEST(TyphoonListTest, ForecastsOnlyOnTheLastElement) {
  // The third forecast point has an unreadable longitude, so two usable ones remain.
  const std::string two = R"({"tm":"中国","forecastpoints":[{"lng":130,"lat":25,"time":"t1","strong":"台风","power":"12"},)"
                          R"({"lng":131,"lat":26},{"lng":"x","lat":27}]})";
  // Only one forecast point is usable here, which is too few for the forecast to be kept.
  const std::string one = R"({"agency":"日本","forecastpoints":[{"lng":130,"lat":25},{"lat":26}]})";
  // The first element carries the forecast `two`. The last carries `two`, `one`, a forecast
  // without points and a bare number, of which only `two` may come through.
  auto got = read(fmt::format(R"([{{"id":"1","points":[{{"lng":1,"lat":1,"forecast":[{}]}},)"
                              R"({{"lng":2,"lat":2,"forecast":[{},{},{{"forecastpoints":[]}},5]}}]}}])",
                              two, two, one));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].points.size(), 2u);
  EXPECT_TRUE(got[0].points[0].forecasts.empty());
  const auto& forecasts = got[0].points[1].forecasts;
  ASSERT_EQ(forecasts.size(), 1u);
  EXPECT_EQ(forecasts[0].agency, "中国");
  ASSERT_EQ(forecasts[0].points.size(), 2u);
  EXPECT_EQ(forecasts[0].points[0].time, "t1");
  EXPECT_EQ(forecasts[0].points[0].grade, "台风");
  EXPECT_EQ(forecasts[0].points[0].power, 12);
  EXPECT_EQ(forecasts[0].points[1].lon, 131.0);

  // The last element lacks a position: no kept point has forecasts.
  got = read(fmt::format(R"([{{"id":"1","points":[{{"lng":1,"lat":1,"forecast":[{}]}},{{"lng":2,"forecast":[{}]}}]}}])",
                         two, two));
  ASSERT_EQ(got.size(), 1u);
  // The kept point had a forecast in the body too. It is ignored because "last" is judged on the
  // array as sent, before elements without a position are dropped.
  ASSERT_EQ(got[0].points.size(), 1u);
  EXPECT_TRUE(got[0].points[0].forecasts.empty());
}

TEST(TyphoonListTest, ItemKeysFillWhatTheLastPointLeavesOut) {
  // The point's power of 0 and pressure of -1 count as not given, so the item's 12 and 950 take
  // their place. The item also offers rival spellings: "windSpeed" must win over "speed", and
  // "updateTime" over "endtime".
  auto got = read(R"([{"id":"1","type":"强台风","power":"12","pressure":950,"windSpeed":"45","speed":1,)"
                  R"("moveDirection":"西","movedirection":"东","movespeed":"15","updateTime":"u","endtime":"e",)"
                  R"("points":[{"lng":1,"lat":1,"power":0,"pressure":-1}]}])");
  ASSERT_EQ(got.size(), 1u);
  const auto& t = got[0];
  EXPECT_EQ(t.grade, "强台风");
  EXPECT_EQ(t.power, 12);
  EXPECT_EQ(t.pressure_hpa, 950);
  EXPECT_EQ(t.wind_speed, 45);
  EXPECT_EQ(t.move_direction, "西");
  EXPECT_EQ(t.move_speed, 15);
  EXPECT_EQ(t.update_time, "u");

  // Here the last point has its own grade and power, which win over the item's "type", "strong"
  // and oversized power. Without "updateTime", "time" gives the update time.
  got = read(R"([{"id":"1","type":"热带风暴","strong":"x","power":99999999999,"time":"t",)"
             R"("points":[{"lng":1,"lat":1,"strong":"台风","power":"13"}]}])");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].grade, "台风");
  EXPECT_EQ(got[0].power, 13);
  EXPECT_EQ(got[0].update_time, "t");
  // Numbers beyond 32 bits are clamped to the nearest limit, whether sent as a number or as text.
  got = read(R"([{"id":"1","power":99999999999,"lng":1,"lat":1},{"id":"2","power":"-1e20","lng":1,"lat":1}])");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].power, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(got[1].power, std::numeric_limits<std::int32_t>::min());
}

TEST(TyphoonPollTest, IntervalAndAddress) {
  // Settings are held between 10 seconds and a day: 3 becomes 10, 15 stays, and 2^63 becomes
  // 86'400.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 10}, {3, 10}, {10, 10}, {15, 15}, {std::uint64_t{1} << 63, 86'400},
  };
  for (const auto& [setting, want] : cases) EXPECT_EQ(typhoon::poll_interval_secs(setting), want) << setting;
  EXPECT_EQ(typhoon::request_address("https://h/get/typhoon.php", 1'700'000'000'123),
            "https://h/get/typhoon.php?_=1700000000123");
  // The stamp is joined with "&" once the address contains a "?", wherever that stands, as the
  // next case shows.
  EXPECT_EQ(typhoon::request_address("https://h/get/typhoon.php?a=1", 5), "https://h/get/typhoon.php?a=1&_=5");
  EXPECT_EQ(typhoon::request_address("https://h/x#y?z", 5), "https://h/x#y?z&_=5");
}

// A list, a 404, a body that is not JSON, then an empty list: the store keeps
// the list through both failures and clears it on the empty one.
TEST(TyphoonPollTest, FailedPollsKeepTheListAndAnEmptyOneClearsIt) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  HttpPeer server([calls](const HttpSeen&) {
    // fetch_add returns the value before the addition, so the first request gets case 0.
    switch (calls->fetch_add(1)) {
      case 0: return HttpReply{200, "OK", R"({"data":[{"id":"2405","lng":130,"lat":20}]})"};
      case 1: return HttpReply{404, "Not Found", "gone"};
      case 2: return HttpReply{200, "OK", "<html>"};
      default: return HttpReply{200, "OK", R"({"data":[]})"};
    }
  });
  // One nominal second lasts a millisecond here, so the ten-second interval passes in about 10 ms.
  LoopHarness h(0.001);
  tesk_config::TyphoonSourceConfig config;
  config.url = server.url("/get/typhoon.php");
  // Below the minimum on purpose: the spawn line checked at the end must show 10.
  config.poll_secs = 3;
  const auto t0 = std::chrono::system_clock::now();
  auto handles = typhoon::spawn(h.runtime(), h.sender(), config);
  // The fifth request shows that the answer to the fourth was handled.
  ASSERT_TRUE(wait_until([&] { return server.requests() >= 5; }));
  // The poll is stopped before draining; otherwise new events could keep the loop below from
  // finding the channel quiet.
  for (auto& t : handles) t.abort();

  std::vector<NetEvent> events;
  for (;;) {
    auto got = h.receiver().recv_for(200);
    auto* ev = std::get_if<NetEvent>(&got);
    if (ev == nullptr) break;
    events.push_back(std::move(*ev));
  }
  tesk_util::ManualClock clock(1'700'000'000'000);
  auto snap = tesk_core::AppSnapshot::empty(clock);
  std::vector<std::string> trail;  // state and stored typhoons after each event
  for (auto& e : events) {
    std::string step;
    if (const auto* hl = e.get_if<NetEvent::Health>()) {
      EXPECT_EQ(hl->source, "typhoon");
      // The letter is taken before the event is moved into the store, since `hl` points into it.
      step = hl->state == LinkState::Connecting ? "C" : hl->state == LinkState::Connected ? "K" : "F";
    } else {
      step = "T";
    }
    tesk_net::apply_event_filtered(snap, std::move(e), nullptr);
    trail.push_back(step + std::to_string(snap.typhoons.size()));
  }
  // The fifth request may already have added events of its own, so the trail is cut to the first
  // four rounds.
  ASSERT_GE(trail.size(), 10u);
  trail.resize(10);
  // Each round starts with C. The list event comes before Connected (T1, K1), the 404 and the bad
  // body each give F with one typhoon still stored, and the empty list brings the count to 0
  // before the last K.
  EXPECT_EQ(trail, (std::vector<std::string>{"C0", "T1", "K1", "C1", "F1", "C1", "F1", "C1", "T0", "K0"}));

  const auto seen = server.seen();
  const auto ms = [&](const HttpSeen& s) {
    const auto at = s.target.find("?_=");
    EXPECT_NE(at, std::string::npos) << s.target;
    return std::stoll(s.target.substr(at + 3));
  };
  // The stamps come from the wall clock and not from the shortened time, so they are bounded by
  // the test's start and a generous minute.
  const auto t0_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
  for (const auto& s : seen) {
    EXPECT_TRUE(s.target.starts_with("/get/typhoon.php?_=")) << s.target;
    EXPECT_GE(ms(s), t0_ms);
    EXPECT_LT(ms(s), t0_ms + 60'000);
    EXPECT_EQ(s.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
  }
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::typhoon] typhoon: spawn http poll url=http://127.0.0.1:",
                             "poll_secs=10"})
                .size(),
            1u);
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::typhoon] typhoon http status=404"}).size(), 1u);
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::typhoon] typhoon parse: "}).size(), 1u);
}

TEST(TyphoonPollTest, SwitchAndRequestFailure) {
  LoopHarness h(0.001);
  tesk_config::TyphoonSourceConfig off;
  off.enabled = false;
  // A switched-off source starts no task and reports no link state.
  EXPECT_TRUE(typhoon::spawn(h.runtime(), h.sender(), off).empty());
  EXPECT_TRUE(h.states(1, 30ms).empty());

  tesk_config::TyphoonSourceConfig closed;
  // Nobody listens on this port, so each request fails. The token is there for the log check at
  // the end.
  closed.url = "http://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + "/get/typhoon.php?token=tySecret42";
  auto handles = typhoon::spawn(h.runtime(), h.sender(), closed);
  // Four states are two full rounds, each of them Connecting and then Failed.
  EXPECT_EQ(h.states(4), (std::vector<LinkState>{LinkState::Connecting, LinkState::Failed, LinkState::Connecting,
                                                 LinkState::Failed}));
  for (auto& t : handles) t.abort();
  EXPECT_TRUE(h.others.empty());
  // The same failure twice: written once (repeats are the reminders' job).
  EXPECT_FALSE(h.logs.matching({"warning [tesk_net::sources::typhoon] typhoon fetch: "}).empty());
  for (const auto& line : h.logs.lines()) EXPECT_EQ(line.find("tySecret42"), std::string::npos) << line;
}

}  // namespace
