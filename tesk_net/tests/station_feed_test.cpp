// The station feeds end to end over loopback sockets: the spawner's choice,
// the relays, the NIED image sampler and the MSIL tile sampler with its
// fall-back, using station tables and images made by the tests.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/http_peer.hpp"
#include "support/images.hpp"
#include "support/loop_fixture.hpp"
#include "sources/station_tasks.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/sources/stations.hpp"
#include "tesk_util/clock.hpp"
#include "tesk_util/decoder.hpp"

namespace {

using tesk_core::LinkState;
using tesk_net::bus::NetEvent;
using tesk_test::HttpPeer;
using tesk_test::HttpReply;
using tesk_test::HttpSeen;
using tesk_test::LoopHarness;
using tesk_test::PeerConn;
using tesk_test::wait_until;
using tesk_test::WsPeer;
namespace asio = boost::asio;
namespace st = tesk_net::sources::stations;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake monitor compares a request's target with this path exactly and takes every other target
// for an image request.
constexpr const char* kLatestPath = "/webservice/server/pros/latest.json";
constexpr const char* kTimesPath = "/data/tiles/smoni/targetTimes.json";

// Each object makes a directory of its own and deletes it with everything in it when it goes out
// of scope, so an object must live for as long as a task may still read the tables in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated buffer;
    // data() of a non-const string gives one.
    std::string pattern = (fs::temp_directory_path() / "quorvel_stations_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload that takes an error code does not report a failed removal by throwing, which
    // would end the program if it happened in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // The stream is a temporary that is flushed and closed at the end of the statement, so the file
  // is complete before any task is started on it. Binary mode keeps line ends and invalid UTF-8
  // bytes as the test wrote them.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

std::string closed_address(const char* scheme, const char* path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(tesk_test::closed_port()) + path;
}

// The NIED base comes first and the MSIL base second. Both lack a trailing slash because the
// samplers append paths that begin with one.
st::StationEndpoints closed_endpoints() {
  return {closed_address("http", ""), closed_address("https", "")};
}

// The relay addresses are filled in although the three switches are off. A test that turns a feed
// on and forgets its address then stays on the loopback interface and does not use a configured
// default.
tesk_config::StationsConfig all_off() {
  tesk_config::StationsConfig c;
  c.jma_enabled = c.snet_enabled = c.kma_enabled = false;
  c.jma_tesk_ws = closed_address("ws", "/kmoni");
  c.snet_tesk_ws = closed_address("ws", "/s-net");
  c.kma_tesk_ws = closed_address("ws", "/kma-station");
  return c;
}

// Every event of a harness's channel, in arrival order.
struct Events {
  // Events are moved out of the channel into this list, so it is the sole record of them. The
  // query methods below read it without changing it and can be called repeatedly.
  std::vector<NetEvent> all;

  // Collects for the whole window and does not return early. Tests call it after the interesting
  // part to catch late events, so that "exactly one batch" or "no batch" means something.
  void pump(LoopHarness& h, std::chrono::milliseconds window) {
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
      auto got = h.receiver().recv_for(5);
      if (auto* ev = std::get_if<NetEvent>(&got)) all.push_back(std::move(*ev));
    }
  }
  // Drains the channel before each call of done, so a condition that looks at this object sees
  // every event queued so far. Returns false when the time-out passes first. Events that arrive
  // after the last drain stay in the channel for a later pump.
  bool pump_until(LoopHarness& h, const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return wait_until([&] {
      for (;;) {
        auto got = h.receiver().try_recv();
        auto* ev = std::get_if<NetEvent>(&got);
        // Anything but an event, be it an empty or a closed channel, ends this drain; the
        // condition is still checked afterwards.
        if (ev == nullptr) break;
        all.push_back(std::move(*ev));
      }
      return done();
    }, timeout);
  }
  // Equal states in a row are kept, not merged, because the tests count reports: a start followed
  // by one good batch reads Connected, Connected.
  std::vector<LinkState> health(std::string_view source) const {
    std::vector<LinkState> out;
    for (const auto& e : all) {
      if (const auto* h = e.get_if<NetEvent::Health>(); h != nullptr && h->source == source) out.push_back(h->state);
    }
    return out;
  }
  // Returns copies, so a result stays valid when a later pump makes the event list grow.
  std::vector<NetEvent::Stations> batches(std::string_view source) const {
    std::vector<NetEvent::Stations> out;
    for (const auto& e : all) {
      if (const auto* b = e.get_if<NetEvent::Stations>(); b != nullptr && b->source == source) out.push_back(*b);
    }
    return out;
  }
  // Besides counting, this checks that each clock tick of the source carries no data time. A tick
  // that has one fails the running test but is still counted.
  std::size_t clocks(std::string_view source) const {
    std::size_t n = 0;
    for (const auto& e : all) {
      if (const auto* c = e.get_if<NetEvent::StationClock>(); c != nullptr && c->source == source) {
        EXPECT_FALSE(c->data_ms.has_value());
        ++n;
      }
    }
    return n;
  }
};

// The store after every event so far, as the user-interface thread builds it.
tesk_core::AppSnapshot store_of(const Events& ev, const tesk_util::Clock& clock) {
  auto snap = tesk_core::AppSnapshot::empty(clock);
  // Events are applied in arrival order, since a later batch or health report may replace what an
  // earlier one set. The list itself is const here and stays usable for further checks.
  for (const auto& e : ev.all) tesk_net::apply_event_filtered(snap, e, nullptr);
  return snap;
}

// For the NIED monitor "/data/" counts image requests alone. The MSIL time path also begins with
// "/data/", so tests of that server pass the longer tile path instead.
std::size_t count_target(HttpPeer& peer, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& s : peer.seen()) n += s.target.starts_with(prefix) ? 1 : 0;
  return n;
}

// Keeps the order of the handles, so comparing the result also checks the order in which the tasks
// were started.
std::vector<std::string> names(const std::vector<tesk_net::TaskHandle>& handles) {
  std::vector<std::string> out;
  for (const auto& t : handles) out.push_back(t.name());
  return out;
}

// Image bodies must reach the decoder byte for byte, not repaired as text.
TEST(StationHttpTest, BinaryBodiesKeepTheirBytes) {
  // The length is given because the body holds zero bytes: without it the string would end after 7
  // of the 13 bytes. The bytes FF, FE and 80 cannot be valid UTF-8 here, so any repair as text
  // changes the body.
  const std::string body("GIF89a\x01\x00\xff\xfe\x80\x00\xc3", 13);
  HttpPeer peer([&](const HttpSeen&) { return HttpReply{200, "OK", body}; });
  tesk_net::HttpOptions options;
  options.binary_body = true;
  const auto raw = tesk_net::HttpClient::build(options)->get_blocking(peer.url("/x.gif"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->body, body);
  // The same body read with default options must come out changed. This shows that the flag is
  // what preserves the bytes above, not a body that happens to survive either way.
  const auto text = tesk_net::HttpClient::build(tesk_net::HttpOptions{})->get_blocking(peer.url("/x.gif"));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->body, body);
}

// When the sampler's own client cannot be built, the fall-back still reads
// images as bytes and within the image cap: only the connection settings
// (time-out, user agent) fall back to the library's defaults.
TEST(StationHttpTest, FallbackClientKeepsBinaryBodiesAndTheImageCap) {
  const std::string body("GIF89a\x01\x00\xff\xfe\x80\x00\xc3", 13);
  HttpPeer peer([&](const HttpSeen&) { return HttpReply{200, "OK", body}; });
  tesk_net::HttpOptions options;
  options.user_agent = "asked for";
  options.timeout = 8s;
  options.max_body_bytes = st::kMaxImageBytes;
  options.binary_body = true;
  options.ca_file = "/trusted.pem";
  std::vector<tesk_net::HttpOptions> asked;
  // The factory records each set of options it is asked for and refuses the first, so the second
  // call is the fall-back. It copies the options before moving them into the real build, which
  // leaves the record intact.
  const auto client = st::build_sampler_client(options, [&](tesk_net::HttpOptions o) -> tesk_util::Result<tesk_net::HttpClient> {
    asked.push_back(o);
    if (asked.size() == 1) return tesk_util::fail("no client today");
    return tesk_net::HttpClient::build(std::move(o));
  });
  ASSERT_TRUE(client.has_value());
  ASSERT_EQ(asked.size(), 2u);
  const tesk_net::HttpOptions& fallback = client->options();
  EXPECT_TRUE(fallback.binary_body);
  EXPECT_EQ(fallback.max_body_bytes, st::kMaxImageBytes);
  EXPECT_EQ(fallback.ca_file, "/trusted.pem");
  // Compared with a fresh HttpOptions rather than fixed values, so the check follows the defaults.
  // The caller's 8 s and its user agent must both be gone, while the body settings and the
  // certificate file above are carried over.
  EXPECT_EQ(fallback.user_agent, tesk_net::HttpOptions{}.user_agent);
  EXPECT_EQ(fallback.timeout, tesk_net::HttpOptions{}.timeout);
  const auto raw = client->get_blocking(peer.url("/x.gif"));
  ASSERT_TRUE(raw.has_value()) << raw.error().text;
  EXPECT_EQ(raw->body, body);
}

// [SECTION] spawner

TEST(StationSpawnTest, SourceWordsChooseTheTasks) {
  // One row is one start of the spawner: set edits a configuration in which every feed is off, and
  // tasks lists the exact names that must come back, in order.
  struct Case {
    const char* name;
    std::function<void(tesk_config::StationsConfig&)> set;
    const char* pixels;  // nullptr: no stations directory at all
    std::vector<std::string> tasks;
    std::vector<std::string> lines;  // each must be logged
  };
  const Case cases[] = {
      {"kmoni in capitals with blanks", [](auto& c) { c.jma_enabled = true; c.jma_source = "  KMONI \t"; }, nullptr,
       {"stations:nied"}, {"info [tesk_net::sources::stations] stations: spawn original NIED kmoni"}},
      {"lmoni in mixed case", [](auto& c) { c.jma_enabled = true; c.jma_source = "LMoni"; }, nullptr,
       {"stations:nied"}, {"stations: spawn original NIED lmoni"}},
      {"tesk", [](auto& c) { c.jma_enabled = true; c.jma_source = "tesk"; }, nullptr, {"ws:kmoni"},
       {"info [tesk_net::sources::stations] stations: spawn Tesk /kmoni (no auth) url=ws://127.0.0.1:"}},
      {"empty jma source", [](auto& c) { c.jma_enabled = true; c.jma_source = ""; }, nullptr, {"ws:kmoni"}, {}},
      {"other jma word", [](auto& c) { c.jma_enabled = true; c.jma_source = "kmoni2"; }, nullptr, {"ws:kmoni"}, {}},
      {"snet tesk", [](auto& c) { c.snet_enabled = true; c.snet_source = "tesk"; }, nullptr, {"ws:s-net"},
       {"info [tesk_net::sources::stations] stations: spawn Tesk /s-net (no auth; 资料~1min，对时~1Hz) url=ws://"}},
      {"snet other word", [](auto& c) { c.snet_enabled = true; c.snet_source = "msil"; }, nullptr, {"ws:s-net"}, {}},
      {"original without directory", [](auto& c) { c.snet_enabled = true; c.snet_source = "ORIGINAL"; }, nullptr,
       {"ws:s-net"},
       {"warning [tesk_net::sources::stations] stations: 缺少 media/stations/pixels.csv，S-Net 原版回退 Tesk 中转",
        "stations: spawn Tesk /s-net"}},
      {"original with header only", [](auto& c) { c.snet_enabled = true; c.snet_source = " Original"; },
       "x,y,z,code,lon,lat\n", {"ws:s-net"},
       {"warning [tesk_net::sources::stations] stations: pixels.csv 为空，S-Net 原版回退 Tesk 中转"}},
      {"original not UTF-8", [](auto& c) { c.snet_enabled = true; c.snet_source = "original"; },
       "1,2,,N\xFF,142,40\n", {"ws:s-net"},
       {"warning [tesk_net::sources::stations] stations: 读取 pixels.csv 失败，回退 Tesk 中转 "
        "error=\"stream did not contain valid UTF-8\""}},
      {"original with points", [](auto& c) { c.snet_enabled = true; c.snet_source = "original"; },
       "1,2,,N.S1N01,142,40\n3,4,,N.S1N02,143,41\n", {"stations:snet-tiles"},
       {"info [tesk_net::sources::stations] stations: spawn original MSIL S-Net n=2"}},
      {"kma", [](auto& c) { c.kma_enabled = true; }, nullptr, {"ws:kma-station"},
       {"info [tesk_net::sources::stations] stations: spawn Tesk /kma-station (no auth) url=ws://"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h(0.001);
    TempDir dir;
    // A row without a table passes no directory at all, which is a different case from a directory
    // whose pixels.csv is empty or unreadable.
    std::optional<fs::path> stations_dir;
    if (c.pixels != nullptr) {
      dir.write("pixels.csv", c.pixels);
      stations_dir = dir.path();
    }
    auto config = all_off();
    c.set(config);
    auto handles = st::spawn(h.runtime(), h.sender(), config, stations_dir, closed_endpoints());
    EXPECT_EQ(names(handles), c.tasks);
    // Each line is matched as a part of a log line, so the rows can stop before the port number,
    // which differs from run to run. It must turn up exactly once: a warning logged twice fails as
    // well.
    for (const auto& line : c.lines) EXPECT_EQ(h.logs.matching({line}).size(), 1u) << line;
    // Names and log lines are settled once spawn has returned, so the tasks are stopped without
    // waiting for them to connect anywhere.
    for (auto& t : handles) t.abort();
  }
}

TEST(StationSpawnTest, AllOffStartsNothingAndAllOnComesInOrder) {
  {
    LoopHarness h(0.001);
    // A separate channel gives the test the only sender, which it then moves into the spawner.
    // Closed can be seen only when no sender is left, so a copy kept by the harness would hide the
    // result.
    auto [tx, rx] = tesk_net::bus::channel();
    EXPECT_TRUE(st::spawn(h.runtime(), std::move(tx), all_off(), std::nullopt, closed_endpoints()).empty());
    EXPECT_TRUE(h.logs.matching({"stations:"}).empty());
    // The spawner kept no sender: the channel is closed.
    EXPECT_EQ(std::get<tesk_net::bus::TryRecvError>(rx.try_recv()), tesk_net::bus::TryRecvError::Closed);
  }
  LoopHarness h(0.001);
  auto config = all_off();
  config.jma_enabled = config.snet_enabled = config.kma_enabled = true;
  config.jma_source = config.snet_source = "tesk";
  auto handles = st::spawn(h.runtime(), h.sender(), config, std::nullopt, closed_endpoints());
  // The order is fixed: JMA, then S-Net, then KMA. The log lines checked below must follow the
  // same order.
  EXPECT_EQ(names(handles), (std::vector<std::string>{"ws:kmoni", "ws:s-net", "ws:kma-station"}));
  const auto spawned = h.logs.matching({"stations: spawn Tesk /"});
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_NE(spawned[0].find("spawn Tesk /kmoni"), std::string::npos);
  EXPECT_NE(spawned[1].find("spawn Tesk /s-net"), std::string::npos);
  EXPECT_NE(spawned[2].find("spawn Tesk /kma-station"), std::string::npos);
  for (auto& t : handles) t.abort();
}

TEST(StationSpawnTest, RelayLoopSettings) {
  // The options are checked as plain values; no loop is started and the address is never
  // contacted.
  const auto o = st::relay_opts("wss://relay.example/kma-station", st::kKmaLink);
  EXPECT_EQ(o.url, "wss://relay.example/kma-station");
  EXPECT_EQ(o.source, "kma-station");
  EXPECT_FALSE(o.resolve_url);
  // The relay is a pure listener: it has nothing to send when the connection opens and nothing to
  // send at intervals.
  EXPECT_TRUE(o.on_open.empty());
  EXPECT_TRUE(o.periodic.empty());
  EXPECT_EQ(o.periodic_secs, 0u);
  EXPECT_EQ(o.max_backoff_secs, 60u);
  EXPECT_EQ(o.stale_secs, 15u);
  // Data every second keeps the watchdog fed: no pings.
  EXPECT_EQ(o.ping_secs, 0u);
}

// [SECTION] relays through the hub into the store

constexpr const char* kKmoniFrame =
    R"({"type":"kmoni","stations":[{"code":"IBRH10","name":"日立","lat":36.6,"lon":140.6}],"int":[3.2]})";
// Unlike the frame above, this one has no type and carries its values under "mmi". The 4 for
// station K1 must reach the store as the text Ⅳ, under the code kma:K1.
constexpr const char* kKmaFrame =
    R"({"stations":[{"code":"K1","name":"Seoul","lat":37.5,"lon":127.0}],"mmi":[4]})";

TEST(StationRelayTest, RelayBatchesReachTheStoreAndOnlyJmaMovesTheLink) {
  // Makes a peer script that sends one frame and then waits in a read. The wait keeps the
  // conversation open, so the client has no reason to reconnect and receive the frame again.
  const auto script = [](const char* frame) {
    return [frame](PeerConn& conn) -> asio::awaitable<void> {
      co_await conn.send_text(frame);
      co_await conn.read_text();  // until the client goes
    };
  };
  WsPeer jma(script(kKmoniFrame));
  WsPeer kma(script(kKmaFrame));
  tesk_util::ManualClock clock(1'704'067'260'000);
  LoopHarness h(0.001);
  tesk_config::SourcesConfig sources;
  // With the other sources off, the hub's task list holds station tasks alone, which lets the
  // second half compare it exactly.
  sources.tesk.enabled = sources.wolfx.enabled = sources.p2pquake.enabled = sources.fssn.enabled = false;
  sources.pancakes.enabled = sources.typhoon.enabled = false;
  sources.stations = all_off();
  sources.stations.kma_enabled = true;
  sources.stations.kma_tesk_ws = kma.url("/kma-station");
  {
    // KMA alone: stations arrive, the own service's link stays as it was.
    auto snap = tesk_core::AppSnapshot::empty(clock);
    // This hub lives only in the inner block. It is gone before the second one starts, so no event
    // of the first run can reach the second snapshot.
    auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
    ASSERT_TRUE(wait_until([&] {
      // Takes events until the hub returns something else, then looks at the snapshot. The events
      // are moved because nothing reads them again.
      for (auto got = hub.try_recv(); std::holds_alternative<NetEvent>(got); got = hub.try_recv()) {
        tesk_net::apply_event_filtered(snap, std::move(std::get<NetEvent>(got)), nullptr);
      }
      return !snap.stations.empty();
    }));
    EXPECT_EQ(snap.stations[0].code, "kma:K1");
    EXPECT_EQ(snap.stations[0].intensity_text, "Ⅳ");
    EXPECT_EQ(snap.health[tesk_core::health_slot::kTesk], LinkState::Failed);
  }
  sources.stations.jma_enabled = true;
  sources.stations.jma_source = " Tesk ";
  sources.stations.jma_tesk_ws = jma.url("/kmoni");
  auto snap = tesk_core::AppSnapshot::empty(clock);
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, std::nullopt);
  EXPECT_EQ(names(hub.tasks()), (std::vector<std::string>{"ws:kmoni", "ws:kma-station"}));
  // The two relays may deliver in either order, so the wait is for both stations, and the JMA one
  // is then looked up by its code and not by position.
  ASSERT_TRUE(wait_until([&] {
    for (auto got = hub.try_recv(); std::holds_alternative<NetEvent>(got); got = hub.try_recv()) {
      tesk_net::apply_event_filtered(snap, std::move(std::get<NetEvent>(got)), nullptr);
    }
    return snap.stations.size() == 2;
  }));
  // The relay reached the own service: its link is no longer Failed (only the
  // event feed itself can show it Connected).
  EXPECT_EQ(snap.health[tesk_core::health_slot::kTesk], LinkState::Connecting);
  const auto jma_station = std::find_if(snap.stations.begin(), snap.stations.end(),
                                       [](const auto& s) { return s.code == "kmoni:IBRH10"; });
  ASSERT_NE(jma_station, snap.stations.end());
  EXPECT_DOUBLE_EQ(jma_station->value, 3.2);
}

TEST(StationRelayTest, HubHandsItsStationsDirectoryToTheSamplers) {
  TempDir dir;
  // A table with nothing but its header tells two outcomes apart: had the hub not passed the
  // directory on, the task would log a missing file, whereas here it must log an empty one.
  dir.write("nied_point.csv", "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\n");
  LoopHarness h(0.001);
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = sources.wolfx.enabled = sources.p2pquake.enabled = sources.fssn.enabled = false;
  sources.pancakes.enabled = sources.typhoon.enabled = false;
  sources.stations = all_off();
  sources.stations.jma_enabled = true;
  sources.stations.jma_source = "kmoni";
  auto hub = tesk_net::spawn_hub_with_assets(h.runtime(), sources, dir.path());
  ASSERT_EQ(names(hub.tasks()), (std::vector<std::string>{"stations:nied"}));
  // The table was found (and is empty): the task never reached the network.
  EXPECT_TRUE(wait_until([&] { return h.logs.contains("stations: nied_point.csv 为空"); }));
}

// [SECTION] NIED image sampler

constexpr const char* kNiedTable =
    "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\n"
    "K,IBRH10,false,日立,茨城,36.6,140.6,0,0\n"
    "K,TCG001,TRUE,黒磯,栃木,37.0,140.0,1,0\n"
    "K,SIT001,false,,埼玉,35.9,139.6,1,0\n"
    "K,CHB001,false,銚子,千葉,35.7,140.8,50,50\n";

// A 3 × 2 monitor image: yellow, red, grey / blue, blue, blue.
std::string monitor_gif() {
  tesk_test::GifPlan s;
  s.width = 3;
  s.height = 2;
  s.palette = {{255, 255, 0}, {255, 0, 0}, {128, 128, 128}, {0, 0, 255}};
  // One palette index per pixel, row by row. Pixel (0,0) is yellow and is read as 2.11 for IBRH10;
  // pixel (1,0) is red and is read as 5.90 for SIT001.
  s.indices = {0, 1, 2, 3, 3, 3};
  return tesk_test::make_gif(s);
}

// A monitor whose latest time and image answers the test sets.
struct Monitor {
  // Held by the peer for each answer. A test must take it to change an answer once the sampler is
  // running; settings made before the sampler starts need no lock.
  std::mutex mutex;
  std::string latest = R"({"latest_time":"2024/01/01 09:00:05"})";
  int image_failures = 0;  // answer 404 this many times first
  bool hang_latest = false;
  std::string image = monitor_gif();
  // Declared last on purpose: the answers read the fields above, so those must be built before the
  // peer starts and destroyed after it stops.
  HttpPeer peer{[this](const HttpSeen& s) {
    std::lock_guard lock(mutex);
    if (s.target == kLatestPath) {
      if (hang_latest) return HttpReply{.hang = true};
      return HttpReply{200, "OK", latest};
    }
    if (image_failures > 0) {
      // Every image request uses up one failure, whatever image it names. With 2 set, the first
      // and second get 404 and the third gets the picture.
      --image_failures;
      return HttpReply{404, "Not Found", "none"};
    }
    return HttpReply{200, "OK", image};
  }};
  std::string base() { return peer.url(""); }
};

TEST(NiedSamplerTest, OneBatchPerNewTime) {
  Monitor monitor;
  TempDir dir;
  dir.write("nied_point.csv", kNiedTable);
  LoopHarness h(0.001);
  // The flag chooses the variant: false is logged as kind=kmoni and true as kind=lmoni. Events
  // carry the source "kmoni" in both cases.
  auto task = st::spawn_nied_image(h.runtime(), dir.path(), h.sender(), false, monitor.base());
  Events ev;
  // Waiting for five time requests lets the sampler meet the same time again and again. Had a
  // repeated time led to a new fetch, extra batches or image requests would show below.
  ASSERT_TRUE(ev.pump_until(h, [&] { return count_target(monitor.peer, kLatestPath) >= 5; }));
  ev.pump(h, 20ms);
  const auto batches = ev.batches("kmoni");
  ASSERT_EQ(batches.size(), 1u);
  // One report comes from the start and one follows the batch. Cycles that find the time unchanged
  // add none.
  EXPECT_EQ(ev.health("kmoni"), (std::vector<LinkState>{LinkState::Connected, LinkState::Connected}));
  EXPECT_EQ(count_target(monitor.peer, "/data/"), 1u);
  const auto& samples = batches[0].samples;
  ASSERT_EQ(samples.size(), 3u);  // the excluded station is loaded but never sampled
  EXPECT_EQ(samples[0].code, "IBRH10");
  EXPECT_DOUBLE_EQ(samples[0].value, 2.11);
  EXPECT_EQ(samples[0].level, 2);
  // The table leaves this station's name empty, so the code takes its place.
  EXPECT_EQ(samples[1].code, "SIT001");
  EXPECT_EQ(samples[1].name, "SIT001");
  EXPECT_DOUBLE_EQ(samples[1].value, 5.90);
  EXPECT_EQ(samples[1].intensity_text, "6弱");
  // Its pixel (50,50) lies beyond the 3 × 2 picture. The station is kept with the lowest value,
  // -3.0, and not dropped, so the batch still covers every station that is not excluded.
  EXPECT_EQ(samples[2].code, "CHB001");  // outside the image
  EXPECT_DOUBLE_EQ(samples[2].value, -3.0);
  EXPECT_EQ(samples[2].intensity_text, "-3");
  // The count is 4, not 3, because it is taken from the loaded table, which includes the excluded
  // station.
  EXPECT_EQ(h.logs.matching({"info [tesk_net::sources::stations] stations: NIED points loaded n=4 kind=kmoni"}).size(),
            1u);
  for (const auto& s : monitor.peer.seen()) {
    EXPECT_FALSE(s.has_user_agent) << s.target;
    if (s.target != kLatestPath) {
      // The address is built from the digits of the time: "2024/01/01 09:00:05" gives the day
      // folder 20240101 and the file stamp 20240101090005.
      EXPECT_EQ(s.target, "/data/map_img/RealTimeImg/jma_s/20240101/20240101090005.jma_s.gif");
    }
  }

  {
    // The clock reads 09:01:00 Japan time, 55 s after the picture's time, so a feed dated by its
    // arrival would give a different number below.
    tesk_util::ManualClock clock(1'704'067'260'000);
    const auto snap = store_of(ev, clock);
    ASSERT_EQ(snap.stations.size(), 3u);
    EXPECT_EQ(snap.stations[0].code, "kmoni:SIT001");  // the strongest first
    // Dated by the image's own time (09:00:05 Japan time), not its arrival.
    EXPECT_EQ(snap.station_clocks.at("kmoni"), 1'704'067'205'000);
  }

  // A newer time brings the next batch.
  {
    // The sampler is still asking, so the answer may be read at this very moment; the lock keeps
    // the string whole.
    std::lock_guard lock(monitor.mutex);
    monitor.latest = R"({"latest_time":"2024/01/01 09:00:06"})";
  }
  ASSERT_TRUE(ev.pump_until(h, [&] { return ev.batches("kmoni").size() == 2; }));
  EXPECT_EQ(count_target(monitor.peer, "/data/map_img/RealTimeImg/jma_s/20240101/20240101090006.jma_s.gif"), 1u);
  task.abort();
}

// Decodes that spin in every decoder of a pool until their processes are
// killed: held for as long as a test needs them.
class HeldDecoders {
 public:
  // Starts one thread per decoder, each stuck in a decode that does not end by itself. The count
  // has to cover the whole pool, otherwise a free decoder remains and nothing has to wait. The
  // pool is held by reference and must outlive this object.
  explicit HeldDecoders(tesk_util::decoder::Pool& pool, std::size_t count) : pool_(pool) {
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        const std::string spin = "tesk-test:spin";
        (void)pool_.decode_pixels({reinterpret_cast<const std::uint8_t*>(spin.data()), spin.size()},
                                  tesk_util::decoder::Output::Rgba, {64, 1 << 20, 0});
      });
    }
    // The threads need time to reach their decoders. Only when the number of busy processes equals
    // the count is the pool known to be full; after 30 s without that, held() stays false and the
    // test stops.
    held_ = wait_until([&] { return pool_.busy_pids().size() == count; }, 30s);
  }
  // Runs on an early exit from a failed ASSERT too. A thread still joinable when its object is
  // destroyed would end the whole program.
  ~HeldDecoders() { release(); }
  bool held() const { return held_; }
  // The processes are killed before the threads are joined: a thread returns only after its
  // decoder has died, so joining first would wait for ever. A second call finds no joinable thread
  // left.
  void release() {
    for (const int pid : pool_.busy_pids()) ::kill(pid, SIGKILL);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  tesk_util::decoder::Pool& pool_;
  std::vector<std::thread> threads_;
  bool held_ = false;
};

// The station image is decoded while every tile decoder spins on a hostile
// tile: stations have decoders of their own. While it waits for one of
// those, the run time's only worker thread serves other work: no feed thread
// waits on a decode.
TEST(NiedSamplerTest, StationImagesNeverWaitBehindTilesNorHoldAFeedThread) {
  namespace dec = tesk_util::decoder;
  HeldDecoders tiles(dec::lane_pool(dec::Lane::Tiles), 4);
  ASSERT_TRUE(tiles.held());
  // Remembered so that the end of the test can compare. A tile decoder that was freed or replaced
  // in between would change the list.
  const auto tile_pids = dec::lane_pool(dec::Lane::Tiles).busy_pids();
  // Held through a pointer so that the station decoders can be let go in the middle of the test
  // while the tile decoders stay busy.
  auto stations = std::make_unique<HeldDecoders>(dec::lane_pool(dec::Lane::Stations), 2);
  ASSERT_TRUE(stations->held());

  Monitor monitor;
  tesk_net::RuntimeOptions options;
  // With a single worker, a decode that blocked its thread would stop everything else on the run
  // time. With more workers, the others could hide it.
  options.worker_threads = 1;
  options.tls_ca_file = tesk_test::test_cert().cert_file;
  tesk_net::Runtime rt(options);
  tesk_net::HttpOptions http;
  http.ca_file = options.tls_ca_file;
  http.binary_body = true;
  http.max_body_bytes = st::kMaxImageBytes;
  const auto client = tesk_net::HttpClient::build(http);
  ASSERT_TRUE(client);
  const std::vector<st::NiedPoint> points = {{"IBRH10", "日立", 36.6, 140.6, 0, 0, false}};
  // Written by the run time's thread after the samples and read by the test before them. This
  // order makes the samples visible and complete once the flag is true.
  std::atomic<bool> sampled{false};
  std::optional<std::vector<tesk_core::StationSample>> samples;
  // The sampler takes them by reference: they outlive it.
  const std::string base = monitor.base();
  const std::string time = "20240101090005";
  asio::co_spawn(rt.io(), st::sample_nied_gif(rt, *client, base, time, points),
                 [&](std::exception_ptr, std::optional<std::vector<tesk_core::StationSample>> got) {
                   samples = std::move(got);
                   sampled = true;
                 });
  // One waiting caller means that the download is over and the decode is queued behind the two
  // held decoders. Only then does the check of the worker thread prove anything.
  ASSERT_TRUE(wait_until([&] { return dec::lane_pool(dec::Lane::Stations).callers_waiting() == 1; }, 30s));
  EXPECT_EQ(count_target(monitor.peer, "/data/"), 1u);
  // The image is in and its decode waits for a station decoder.
  std::atomic<bool> served{false};
  // This handler can run only if the sole worker is free, so it is served while the decode is
  // still waiting, or not at all.
  asio::post(rt.io(), [&] { served = true; });
  ASSERT_TRUE(wait_until([&] { return served.load(); }, 30s));
  EXPECT_FALSE(sampled.load());

  // Killing the two spinning processes lets the pool serve the waiting decode. The sampler then
  // finishes, although every tile decoder is still stuck.
  stations.reset();
  ASSERT_TRUE(wait_until([&] { return sampled.load(); }, 30s));
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 1u);
  EXPECT_DOUBLE_EQ((*samples)[0].value, 2.11);
  // Every tile decoder was held all along.
  EXPECT_EQ(dec::lane_pool(dec::Lane::Tiles).busy_pids(), tile_pids);
}

TEST(NiedSamplerTest, FailedImageIsAskedForAgainAndShortTimeAsksNone) {
  {
    Monitor monitor;
    monitor.image_failures = 2;
    TempDir dir;
    dir.write("nied_point.csv", kNiedTable);
    LoopHarness h(0.001);
    auto task = st::spawn_nied_image(h.runtime(), dir.path(), h.sender(), true, monitor.base());
    Events ev;
    // The batch, then the Connected that follows it.
    ASSERT_TRUE(ev.pump_until(h, [&] { return ev.health("kmoni").size() >= 4; }));
    EXPECT_EQ(ev.batches("kmoni").size(), 1u);
    // Traced with two failures: Connected at the start, Connecting after each 404, Connected after
    // the batch. The failed time is not marked as done, so the same picture is requested three
    // times.
    EXPECT_EQ(ev.health("kmoni"), (std::vector<LinkState>{LinkState::Connected, LinkState::Connecting,
                                                          LinkState::Connecting, LinkState::Connected}));
    EXPECT_EQ(count_target(monitor.peer, "/data/map_img/RealTimeImg/jma_s/20240101/20240101090005.jma_s.gif"), 3u);
    EXPECT_EQ(h.logs.matching({"stations: NIED points loaded n=4 kind=lmoni"}).size(), 1u);
    task.abort();
  }
  Monitor monitor;
  {
    std::lock_guard lock(monitor.mutex);
    // The seconds lack a digit, which leaves 13 digits where a picture's file stamp has 14. Such
    // an answer counts as a failed cycle and no picture is requested.
    monitor.latest = R"({"latest_time":"2024/01/01 09:00:0"})";
  }
  TempDir dir;
  dir.write("nied_point.csv", kNiedTable);
  LoopHarness h(0.001);
  auto task = st::spawn_nied_image(h.runtime(), dir.path(), h.sender(), false, monitor.base());
  Events ev;
  ASSERT_TRUE(ev.pump_until(h, [&] { return count_target(monitor.peer, kLatestPath) >= 3; }));
  // Stopped before the last pump, so that the list of states is settled when it is checked.
  task.abort();
  ev.pump(h, 20ms);
  const auto states = ev.health("kmoni");
  // A third time request is sent only when two cycles have ended, so there are at least the start
  // report and two failures.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], LinkState::Connected);
  for (std::size_t i = 1; i < states.size(); ++i) EXPECT_EQ(states[i], LinkState::Connecting);
  EXPECT_EQ(count_target(monitor.peer, "/data/"), 0u);
  EXPECT_TRUE(ev.batches("kmoni").empty());
}

TEST(NiedSamplerTest, StartFailuresEndTheTask) {
  struct Case {
    const char* name;
    std::function<std::optional<fs::path>(const TempDir&)> prepare;
    std::string line;
    // A missing table reports the link as Failed. A table that is there but unreadable or empty
    // ends the task with a log line alone, so those rows expect no state.
    std::vector<LinkState> states;
  };
  const std::string missing =
      "warning [tesk_net::sources::stations] stations: 缺少 media/stations/nied_point.csv，原版 NIED 无法启动";
  const Case cases[] = {
      {"no directory", [](const TempDir&) { return std::nullopt; }, missing, {LinkState::Failed}},
      {"no file", [](const TempDir& d) { return d.path(); }, missing, {LinkState::Failed}},
      {"a folder of that name",
       [](const TempDir& d) {
         // The name exists but is not a file; the sampler must treat this like a missing table and
         // not fail while reading it.
         fs::create_directory(d.path() / "nied_point.csv");
         return d.path();
       },
       missing, {LinkState::Failed}},
      {"not UTF-8",
       [](const TempDir& d) {
         // The byte FC cannot occur in UTF-8, so the whole table is refused, not just this row.
         d.write("nied_point.csv", "K,ABC,false,M\xFCnchen,,1,2,3,4\n");
         return d.path();
       },
       "warning [tesk_net::sources::stations] stations: 读取 nied_point.csv 失败 "
       "error=\"stream did not contain valid UTF-8\"",
       {}},
      {"header only",
       [](const TempDir& d) {
         // The data row has the letter X where a number belongs. It is skipped, and a table
         // without a usable row counts as empty.
         d.write("nied_point.csv", "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\nK,A,false,n,r,1,2,X,3\n");
         return d.path();
       },
       "warning [tesk_net::sources::stations] stations: nied_point.csv 为空", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LoopHarness h(0.001);
    auto task = st::spawn_nied_image(h.runtime(), c.prepare(dir), h.sender(), false, closed_address("http", ""));
    // Nobody aborts these tasks: each must end by itself. The event check below waits for this, so
    // no report can still be on its way.
    ASSERT_TRUE(wait_until([&] { return task.finished(); }));
    Events ev;
    ev.pump(h, 5ms);
    EXPECT_EQ(ev.health("kmoni"), c.states);
    EXPECT_EQ(h.logs.matching({c.line}).size(), 1u);
    EXPECT_TRUE(h.logs.matching({"NIED points loaded"}).empty());
  }
}

TEST(NiedSamplerTest, AbortAbandonsAHangingRequestAtOnce) {
  Monitor monitor;
  monitor.hang_latest = true;
  TempDir dir;
  dir.write("nied_point.csv", kNiedTable);
  LoopHarness h(1.0);
  auto task = st::spawn_nied_image(h.runtime(), dir.path(), h.sender(), false, monitor.base());
  // The abort must hit a request that is already with the server. Aborting earlier would test only
  // a task that had not yet begun to wait.
  ASSERT_TRUE(wait_until([&] { return monitor.peer.requests() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  task.abort();
  // Far below the 8 s time-out of the request it abandoned.
  ASSERT_TRUE(wait_until([&] { return task.finished(); }, tesk_test::kUnwound));
  EXPECT_LT(std::chrono::steady_clock::now() - start, tesk_test::kUnwound);
  Events ev;
  ev.pump(h, 20ms);
  // Only the start-up report: nothing after the abort.
  EXPECT_EQ(ev.health("kmoni"), (std::vector<LinkState>{LinkState::Connected}));
}

// [SECTION] MSIL tile sampler

constexpr const char* kPixels = "x,y,z,code,lon,lat\n0,0,,N.S1N01,142.5,40.1\n0,2,,N.S1N02,143,39\n3,3,,N.S1N03,144,38\n";

// Upper tile 4 × 2 red, lower tile 3 × 2 yellow: column 3 of the lower half
// lies beyond the narrower tile.
struct Tiles {
  // The tiles are stacked, so rows 0 and 1 fall in the upper one and rows 2 and 3 in the lower.
  // Point (0,0) is red and reads 5.9; (0,2) is the lower tile's first row, yellow, and reads 2.1;
  // (3,3) is column 3 of a tile 3 wide and reads -3.0.
  std::string upper = tesk_test::solid_png(4, 2, {255, 0, 0});
  std::string lower = tesk_test::solid_png(3, 2, {255, 255, 0});
};

std::string times_json(const std::string& last) {
  // The answer begins with a UTF-8 byte order mark and lists an older time before the wanted one.
  // The sampler must get past the mark and use the time passed in, not the first entry.
  return "\xEF\xBB\xBF" R"([{"validtime":"202401010850"},{"validtime":")" + last + R"("}])";
}

// An MSIL server whose answers the test scripts by request number.
struct Msil {
  std::mutex mutex;
  Tiles tiles;
  // Counts time requests and so numbers the cycles. Tile requests belong to the latest time
  // request, whose number is this count less one.
  int time_requests = 0;
  // Must be set before a sampler starts, because calling an empty function throws. An empty
  // tiles_fail, by contrast, means that no tile fails.
  std::function<HttpReply(int)> times;   // by time request number, from 0
  std::function<bool(int)> tiles_fail;   // by time request number of the cycle
  // Last for the same reason as in Monitor: its answers use the fields above. The final argument
  // makes it a TLS server.
  HttpPeer peer{[this](const HttpSeen& s) {
    std::lock_guard lock(mutex);
    if (s.target == kTimesPath) return times(time_requests++);
    if (tiles_fail && tiles_fail(time_requests - 1)) return HttpReply{500, "Internal Server Error", "<html>oops"};
    if (s.target.ends_with("/5/28/11.png")) return HttpReply{200, "OK", tiles.upper};
    return HttpReply{200, "OK", tiles.lower};
  }, true};
  std::string base() { return peer.url(""); }
};

HttpReply time_reply(const std::string& t) { return HttpReply{200, "OK", times_json(t)}; }

TEST(SnetSamplerTest, NewTimeGivesABatchAndTheSameTimeAClockTick) {
  Msil msil;
  msil.times = [](int) { return time_reply("202401010901"); };
  TempDir dir;
  dir.write("pixels.csv", kPixels);
  LoopHarness h(0.001);
  auto config = all_off();
  config.snet_enabled = true;
  config.snet_source = "original";
  auto handles = st::spawn(h.runtime(), h.sender(), config, dir.path(), {closed_address("http", ""), msil.base()});
  ASSERT_EQ(names(handles), (std::vector<std::string>{"stations:snet-tiles"}));
  Events ev;
  // Clock ticks come from cycles in which the time has not changed, so two of them show that the
  // sampler went on after its single batch.
  ASSERT_TRUE(ev.pump_until(h, [&] { return ev.clocks("snet") >= 2; }));
  EXPECT_EQ(ev.health("snet"), (std::vector<LinkState>{LinkState::Connected, LinkState::Connected}));
  const auto batches = ev.batches("snet");
  ASSERT_EQ(batches.size(), 1u);
  const auto& s = batches[0].samples;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].code, "N.S1N01");
  EXPECT_EQ(s[0].name, "N.S1N01");
  EXPECT_DOUBLE_EQ(s[0].value, 5.9);
  EXPECT_DOUBLE_EQ(s[0].lat, 40.1);
  EXPECT_DOUBLE_EQ(s[0].lon, 142.5);
  EXPECT_DOUBLE_EQ(s[1].value, 2.1);
  EXPECT_DOUBLE_EQ(s[2].value, -3.0);
  EXPECT_EQ(s[2].level, 0);
  std::vector<std::string> tiles;
  for (const auto& seen : msil.peer.seen()) {
    EXPECT_EQ(seen.user_agent, "Quorvel/1.5.1 (+https://quorvel.net)");
    if (seen.target != kTimesPath) tiles.push_back(seen.target);
  }
  // Two tiles in all, the upper one first: cycles with an unchanged time fetch no tiles. The time
  // stands twice in each path.
  EXPECT_EQ(tiles, (std::vector<std::string>{"/data/tiles/smoni/tileimage/202401010901/202401010901/5/28/11.png",
                                             "/data/tiles/smoni/tileimage/202401010901/202401010901/5/28/12.png"}));
  tesk_util::ManualClock clock(1'704'067'260'000);
  const auto snap = store_of(ev, clock);
  ASSERT_EQ(snap.stations.size(), 3u);
  EXPECT_EQ(snap.stations[0].code, "snet:N.S1N01");
  EXPECT_EQ(snap.station_clocks.at("snet"), 1'704'067'260'000);
  for (auto& t : handles) t.abort();
}

// Both samplers keep one connection (and one TLS session) for the time
// request and the images of every cycle while the server keeps it open.
TEST(StationSamplersTest, EachSamplerKeepsItsConnection) {
  Tiles tiles;
  const std::string gif = monitor_gif();
  // Numbers the time answers, so that each cycle sees a new time and has to fetch images. It is
  // atomic because the peer answers outside the test's thread, and it is reset for each row.
  std::atomic<int> n{0};
  struct Case {
    const char* name;
    bool tls;
    std::function<HttpReply(const HttpSeen&)> answer;
    std::function<tesk_net::TaskHandle(LoopHarness&, const fs::path&, const std::string&)> spawn;
    std::string_view source;
  };
  const Case cases[] = {
      {"nied", false,
       [&](const HttpSeen& s) {
         // The four padded digits serve as minutes and seconds: 7 gives 20240101090007. The time
         // comes without separators here, unlike in Monitor, and the sampler accepts both forms.
         if (s.target == kLatestPath) return HttpReply{200, "OK", fmt::format(R"({{"latest_time":"2024010109{:04}"}})", n++)};
         return HttpReply{200, "OK", gif};
       },
       [](LoopHarness& h, const fs::path& dir, const std::string& base) {
         return st::spawn_nied_image(h.runtime(), dir, h.sender(), false, base);
       },
       "kmoni"},
      {"msil", true,
       [&](const HttpSeen& s) {
         // The remainder keeps the minutes within 00 to 59, so each stamp is a real time. After a
         // full round the time still differs from the one before it.
         if (s.target == kTimesPath) return time_reply(fmt::format("2024010109{:02}", n++ % 60));
         return HttpReply{200, "OK", s.target.ends_with("/11.png") ? tiles.upper : tiles.lower};
       },
       [](LoopHarness& h, const fs::path& dir, const std::string& base) {
         return st::spawn_snet_original(h.runtime(), h.sender(), closed_address("ws", "/s-net"), dir, base);
       },
       "snet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    n = 0;
    // In this mode the server leaves connections open, so the number of connections depends on
    // whether the client uses its own again.
    HttpPeer peer(c.answer, c.tls, "127.0.0.1", tesk_test::HttpPeerMode::KeepAlive);
    TempDir dir;
    dir.write("nied_point.csv", kNiedTable);
    dir.write("pixels.csv", kPixels);
    LoopHarness h(0.001);
    auto task = c.spawn(h, dir.path(), peer.url(""));
    Events ev;
    ASSERT_TRUE(ev.pump_until(h, [&] { return ev.batches(c.source).size() >= 5; }, 20s));
    task.abort();
    // Every batch needs a time request and at least one image, so five batches take ten requests
    // or more. With a single connection below, all of them must have shared it.
    EXPECT_GE(peer.requests(), 10);
    EXPECT_EQ(peer.connections(), 1);
    if (c.tls) {
      EXPECT_EQ(peer.handshakes(), 1);
    }
  }
}

TEST(SnetSamplerTest, TileFailuresAloneNeverGiveUpTheTiles) {
  Msil msil;
  // A new minute for every request makes each cycle try its tiles; an unchanged time could pass
  // without touching them.
  msil.times = [](int n) { return time_reply(fmt::format("2024010109{:02}", n)); };
  msil.tiles_fail = [](int) { return true; };
  WsPeer relay([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.read_text(); });
  TempDir dir;
  dir.write("pixels.csv", kPixels);
  LoopHarness h(0.001);
  auto task = st::spawn_snet_original(h.runtime(), h.sender(), relay.url("/s-net"), dir.path(), msil.base());
  // Eight rounds of requests, each tile fetched and failed: seconds on a
  // loaded machine. The bound only stops a test that hangs.
  ASSERT_TRUE(wait_until([&] { return count_target(msil.peer, kTimesPath) >= 8; }, 30s));
  task.abort();
  EXPECT_TRUE(h.logs.matching({"连续失败"}).empty());
  EXPECT_EQ(relay.record().accepted.load(), 0);
  // The first time request is the probe, which fetches no tiles, and the eighth may still be open.
  // The six between them ask for two tiles each, which gives 12: a failed tile does not stop the
  // other from being fetched.
  EXPECT_GE(count_target(msil.peer, "/data/tiles/smoni/tileimage/"), 12u);
  Events ev;
  ev.pump(h, 20ms);
  EXPECT_TRUE(ev.batches("snet").empty());
}

TEST(SnetSamplerTest, TimeFailuresSwitchToTheRelayForGood) {
  struct Case {
    const char* name;
    // Request 0 is the probe and must succeed, otherwise the sampler goes to the relay before its
    // first cycle. The cycles therefore start at request 1.
    std::function<HttpReply(int)> times;
    std::function<bool(int)> tiles_fail;
    int time_requests;  // when the switch comes
    std::size_t batches;
  };
  const HttpReply gone{404, "Not Found", ""};
  // First row: request 1 gives a batch, and 2, 3 and 4 fail, so the switch comes after 5 requests.
  // Second row: the tiles of request 1 fail, 2 returns an empty list and 3 a 404, so it comes
  // after 4. A tile failure thus counts towards the three in a row, but the failure that triggers
  // the switch is one of the time.
  const Case cases[] = {
      {"a batch, then three cycles without a time",
       [gone](int n) { return n <= 1 ? time_reply("202401010901") : gone; }, nullptr, 5, 1},
      {"failed tiles, then two cycles without a time",
       [gone](int n) { return n <= 1 ? time_reply("202401010901") : (n == 2 ? HttpReply{200, "OK", "[]"} : gone); },
       [](int n) { return n == 1; }, 4, 0},
  };
  constexpr const char* kRelayFrame =
      R"({"type":"s-net","stations":[{"code":"S1","lat":40.0,"lon":143.0}],"int":[1.0]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Msil msil;
    msil.times = c.times;
    msil.tiles_fail = c.tiles_fail;
    WsPeer relay([&](PeerConn& conn) -> asio::awaitable<void> {
      co_await conn.send_text(kRelayFrame);
      co_await conn.read_text();  // until the client goes
    });
    TempDir dir;
    dir.write("pixels.csv", kPixels);
    LoopHarness h(0.001);
    auto task = st::spawn_snet_original(h.runtime(), h.sender(), relay.url("/s-net"), dir.path(), msil.base());
    Events ev;
    // The extra batch is the relay's. It carries the source "snet" like the sampler's own, so its
    // arrival proves that the switch is complete.
    ASSERT_TRUE(ev.pump_until(h, [&] { return ev.batches("snet").size() == c.batches + 1; }));
    EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::stations] stations: MSIL S-Net 连续失败，回退 Tesk 中转"}).size(),
              1u);
    EXPECT_EQ(ev.batches("snet").back().samples[0].code, "S1");  // from the relay
    EXPECT_GE(relay.record().accepted.load(), 1);
    // No request to MSIL ever again.
    const int requests = msil.peer.requests();
    EXPECT_EQ(count_target(msil.peer, kTimesPath), static_cast<std::size_t>(c.time_requests));
    ev.pump(h, 50ms);
    // The sampler's cycles are short in this harness, so 50 ms without a new request shows that it
    // has stopped and is not merely pausing.
    EXPECT_EQ(msil.peer.requests(), requests);
    task.abort();
  }
}

TEST(SnetSamplerTest, FailedProbeGoesToTheRelayAtOnce) {
  Msil msil;
  // The time has 11 digits where a full one has 12. The server does answer, but without a usable
  // time, and for the probe that is as bad as no answer.
  msil.times = [](int) { return HttpReply{200, "OK", R"([{"validtime":"20240101090"}])"}; };
  WsPeer relay([](PeerConn& conn) -> asio::awaitable<void> { co_await conn.read_text(); });
  TempDir dir;
  dir.write("pixels.csv", kPixels);
  LoopHarness h(0.001);
  auto task = st::spawn_snet_original(h.runtime(), h.sender(), relay.url("/s-net"), dir.path(), msil.base());
  Events ev;
  ASSERT_TRUE(ev.pump_until(h, [&] { return relay.record().accepted.load() >= 1; }));
  ev.pump(h, 20ms);
  EXPECT_EQ(h.logs.matching({"warning [tesk_net::sources::stations] stations: MSIL S-Net 不可达，回退 Tesk 中转"}).size(),
            1u);
  // The sampler reports its link as "snet" only after a good probe, so there is nothing here. The
  // relay reports under "s-net", though its batches arrive as "snet".
  EXPECT_TRUE(ev.health("snet").empty());
  EXPECT_FALSE(ev.health("s-net").empty());  // the relay's own link reports
  // A failed probe is not repeated, unlike a failed cycle, which is allowed two more attempts
  // before the switch.
  EXPECT_EQ(msil.peer.requests(), 1);
  task.abort();
}

}  // namespace
