#include "tesk_map/tile_cache.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_layers.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http.hpp"
#include "support/peak_memory.hpp"
#include "tesk_util/detached.hpp"
#include "tesk_util/log_sanitize.hpp"

namespace tesk_map::tile_cache {
namespace {

using test::FakeTextureSink;
using test::HttpReply;
using test::LoopbackHttp;

std::string png(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 200);
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
      },
      &out, w, h, 4, px.data(), w * 4);
  return out;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const ImRect kView(0.0f, 0.0f, 1280.0f, 720.0f);

TEST(TileGrid, LevelScaleWrapAndClamp) {
  const TileGrid a = tile_grid(kView, 135.0, 35.0, 6.8);
  EXPECT_EQ(a.z, 6);
  EXPECT_NEAR(256.0 * a.scale, 445.72, 0.01);
  const TileGrid b = tile_grid(kView, 135.0, 35.0, 7.0);
  EXPECT_EQ(b.z, 7);
  EXPECT_EQ(b.scale, 1.0);
  const TileGrid low = tile_grid(kView, 0.0, 0.0, -1.0);
  EXPECT_EQ(low.z, 0);
  EXPECT_EQ(low.scale, 0.5);
  const TileGrid high = tile_grid(kView, 0.0, 0.0, 20.0);
  EXPECT_EQ(high.z, 18);
  EXPECT_EQ(high.scale, 4.0);
  // Level 2, a view wider than the world: columns beyond 0..3 wrap, rows clamp.
  const TileGrid w = tile_grid(ImRect(0, 0, 2400, 1200), 0.0, 0.0, 2.0);
  EXPECT_LT(w.x0, 0);
  EXPECT_GT(w.x1, 3);
  EXPECT_EQ(w.y0, 0);
  EXPECT_EQ(w.y1, 3);
  EXPECT_EQ(w.wrap_x(-1), 3u);
  EXPECT_EQ(w.wrap_x(-5), 3u);
  EXPECT_EQ(w.wrap_x(4), 0u);
  EXPECT_TRUE(tile_grid(kView, NAN, 0.0, 5.0).empty());
}

TEST(TileDecode, FormatsAndSizeLimits) {
  const auto ok = decode_tile(bytes(png(256, 256)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 256);
  EXPECT_EQ(ok->rgba.size(), 256u * 256u * 4u);
  EXPECT_TRUE(decode_tile(bytes(png(1024, 1))));
  EXPECT_FALSE(decode_tile(bytes(png(1025, 1))));  // the header says too wide: not decoded
  EXPECT_FALSE(decode_tile(bytes(std::string("<html>not found</html>"))));
  EXPECT_FALSE(decode_tile(bytes(png(4, 4).substr(0, 40))));  // cut short
  EXPECT_FALSE(decode_tile({}));
  // A BMP is a picture, but no tile format.
  EXPECT_FALSE(decode_tile(bytes(std::string("BM") + std::string(60, '\0'))));
}

// Fetches that end when the test says so.
struct ManualFetches {
  struct Job {
    std::string url;
    std::function<void(std::optional<Image>)> done;
  };
  std::vector<Job> jobs;
  TileCache::Fetcher fn() {
    return [this](std::string url, std::function<void(std::optional<Image>)> done) {
      jobs.push_back({std::move(url), std::move(done)});
    };
  }
  void finish_all(bool with_image) {
    auto run = std::move(jobs);
    jobs.clear();
    for (auto& j : run) {
      if (with_image) {
        j.done(Image{1, 1, {1, 2, 3, 4}});
      } else {
        j.done(std::nullopt);
      }
    }
  }
};

class TileFrames : public ::testing::Test {
 protected:
  std::optional<int> paint(double lon, double lat, double zoom, ImRect rect = kView) {
    list_._ResetForNewFrame();
    list_.PushClipRectFullScreen();
    return cache.paint(list_, rect, lon, lat, zoom);
  }
  ImDrawListSharedData shared_;
  ImDrawList list_{&shared_};
  std::shared_ptr<FakeTextureSink> sink = std::make_shared<FakeTextureSink>();
  TileCache cache{"http://tiles.invalid//", "dark", sink};
  ManualFetches fetches;
};

TEST_F(TileFrames, WideViewRequestsEachTileOnceAtMostEightRunning) {
  cache.set_fetcher(fetches.fn());
  paint(0.0, 0.0, 2.0, ImRect(0, 0, 2400, 1200));
  EXPECT_EQ(fetches.jobs.size(), 8u);
  EXPECT_EQ(cache.queued(), 8u);  // 16 tiles of level 2, each once
  EXPECT_EQ(fetches.jobs[0].url, "http://tiles.invalid/dark/2/0/0");  // row by row from the north-west
  fetches.finish_all(true);
  paint(0.0, 0.0, 2.0, ImRect(0, 0, 2400, 1200));
  EXPECT_EQ(cache.ready_count(), 8u);
  EXPECT_EQ(fetches.jobs.size(), 8u);
  EXPECT_EQ(sink->created[0].name, "tile-2-0-0");
}

// The squares of missing tiles match the map they lie on: darker than the
// dark map (failed ones black), and on a light map near its lightness,
// failed ones a darker grey.
TEST_F(TileFrames, PlaceholdersFollowTheMapBackground) {
  const auto count = [&](Rgba c) {
    int n = 0;
    for (const ImDrawVert& v : list_.VtxBuffer) n += v.col == to_im_col(c) ? 1 : 0;
    return n;
  };
  struct Case {
    Rgba bg;
    Rgba pending;
    Rgba failed;
  };
  const Case cases[] = {
      {{32, 33, 36, 255}, {16, 18, 22, 255}, {0, 0, 0, 255}},
      {{200, 216, 232, 255}, {218, 229, 239, 255}, {203, 203, 203, 255}},
  };
  for (const Case& c : cases) {
    ManualFetches jobs;
    TileCache tiles{"http://tiles.invalid", "dark", sink};
    tiles.set_fetcher(jobs.fn());
    tiles.set_background(c.bg);
    const auto frame = [&] {
      list_._ResetForNewFrame();
      list_.PushClipRectFullScreen();
      (void)tiles.paint(list_, kView, 135.0, 35.0, 5.0);
    };
    frame();
    EXPECT_GT(count(c.pending), 0) << int(c.bg.r);
    EXPECT_EQ(count(c.failed), 0) << int(c.bg.r);
    jobs.finish_all(false);
    frame();
    EXPECT_GT(count(c.failed), 0) << int(c.bg.r);
    jobs.finish_all(false);
  }
}

TEST_F(TileFrames, SourceChangesAndClears) {
  cache.set_fetcher(fetches.fn());
  paint(135.0, 35.0, 5.0);
  fetches.finish_all(true);
  paint(135.0, 35.0, 5.0);
  const std::size_t ready = cache.ready_count();
  EXPECT_GT(ready, 0u);
  cache.set_source("http://tiles.invalid///", "dark");
  EXPECT_EQ(cache.ready_count(), ready);
  cache.set_source("http://tiles.invalid", "light");
  EXPECT_EQ(cache.ready_count(), 0u);
  // The frame just built drew them: they are freed once it has been rendered.
  EXPECT_EQ(sink->live, static_cast<int>(ready));
  paint(135.0, 35.0, 5.0);
  EXPECT_EQ(sink->live, 0);
}

// Textures queued in the frame being built outlive a clear or a change of
// source until the next frame, whichever way the cache is emptied.
TEST_F(TileFrames, ClearFreesTexturesAFrameLate) {
  const std::function<void(TileCache&)> empties[] = {
      [](TileCache& c) { c.clear(); },
      [](TileCache& c) { c.set_source("http://other.invalid", "dark"); },
      [](TileCache& c) {
        c.clear();
        c.clear();
      },
  };
  for (const auto& empty : empties) {
    TileCache c("http://tiles.invalid", "dark", sink);
    c.set_fetcher(fetches.fn());
    const auto frame = [&] {
      list_._ResetForNewFrame();
      list_.PushClipRectFullScreen();
      c.paint(list_, kView, 135.0, 35.0, 5.0);
    };
    frame();
    fetches.finish_all(true);
    frame();  // takes the images and draws them
    const int drawn = sink->live;
    ASSERT_GT(drawn, 0);
    empty(c);
    EXPECT_EQ(c.ready_count(), 0u);
    EXPECT_EQ(sink->live, drawn);
    frame();
    EXPECT_EQ(sink->live, 0);
    fetches.jobs.clear();
  }
}

TEST_F(TileFrames, ResultsFromBeforeAClearAreDroppedAndEightStayTheLimit) {
  cache.set_fetcher(fetches.fn());
  paint(135.0, 35.0, 6.0);
  ASSERT_EQ(fetches.jobs.size(), 8u);
  auto old = std::move(fetches.jobs);
  fetches.jobs.clear();
  cache.clear();
  paint(135.0, 35.0, 6.0);
  EXPECT_EQ(fetches.jobs.size(), 0u);  // the old eight still run
  EXPECT_EQ(cache.running(), 8u);
  for (auto& j : old) j.done(Image{1, 1, {1, 2, 3, 4}});
  paint(135.0, 35.0, 6.0);
  EXPECT_EQ(cache.ready_count(), 0u);  // stale: never shown
  EXPECT_EQ(fetches.jobs.size(), 8u);  // and the new ones start
}

TEST_F(TileFrames, CapacityBoundsTheTextures) {
  cache.set_fetcher(fetches.fn());
  cache.set_capacity(64);
  for (int frame = 0; frame < 40; ++frame) {
    paint(135.0, 35.0, 7.5, ImRect(0, 0, 2560, 1440));
    fetches.finish_all(true);
    EXPECT_LE(cache.ready_count(), 64u);
    EXPECT_LE(cache.lru().size(), 64u);
  }
  EXPECT_EQ(cache.ready_count(), 64u);
  // Evicted textures live until the frame that may have drawn them is over.
  EXPECT_GE(sink->live, 64);
  const int live_before = sink->live;
  paint(135.0, 35.0, 7.5, ImRect(0, 0, 2560, 1440));
  EXPECT_LE(sink->live, live_before);
  const int live_after = sink->live;
  cache.clear();
  EXPECT_EQ(sink->live, live_after);
  paint(135.0, 35.0, 7.5, ImRect(0, 0, 2560, 1440));
  EXPECT_EQ(sink->live, 0);
}

// A camera moving from one view to another, one frame at a time, against a
// tile service that answers each fetch `latency` frames after it started.
struct Flight {
  double lon0, lat0, zoom0, lon1, lat1, zoom1;
  int frames;
};

class FlightFrames : public TileFrames {
 protected:
  static constexpr int kLatency = 6;
  struct Started {
    int frame;
    std::string url;
  };
  std::vector<Started> started;
  std::vector<std::pair<int, std::function<void(std::optional<Image>)>>> running;
  int frame_no = 0;

  void SetUp() override {
    // Room for every tile fetched here: no eviction muddles the count.
    cache.set_capacity(800);
    cache.set_fetcher([this](std::string url, std::function<void(std::optional<Image>)> done) {
      started.push_back({frame_no, std::move(url)});
      running.emplace_back(frame_no, std::move(done));
    });
  }
  void step(double lon, double lat, double zoom) {
    ++frame_no;
    auto due = std::partition(running.begin(), running.end(),
                              [&](const auto& r) { return frame_no - r.first < kLatency; });
    std::vector<std::function<void(std::optional<Image>)>> answer;
    for (auto it = due; it != running.end(); ++it) answer.push_back(std::move(it->second));
    running.erase(due, running.end());
    for (auto& done : answer) done(Image{1, 1, {1, 2, 3, 4}});
    paint(lon, lat, zoom, kWide);
  }
  // Flies, then stays on the last view until nothing is on its way; returns
  // the tiles every frame of the flight showed.
  std::set<std::string> fly(const Flight& f) {
    std::set<std::string> shown;
    for (int i = 1; i <= f.frames; ++i) {
      const double t = static_cast<double>(i) / f.frames;
      const double lon = f.lon0 + (f.lon1 - f.lon0) * t;
      const double lat = f.lat0 + (f.lat1 - f.lat0) * t;
      const double zoom = f.zoom0 + (f.zoom1 - f.zoom0) * t;
      for (const std::string& u : urls_of(lon, lat, zoom)) shown.insert(u);
      step(lon, lat, zoom);
    }
    for (int i = 0; i < 400 && (!running.empty() || cache.queued() > 0); ++i) step(f.lon1, f.lat1, f.zoom1);
    return shown;
  }
  std::set<std::string> urls_of(double lon, double lat, double zoom) const {
    std::set<std::string> out;
    const TileGrid g = tile_grid(kWide, lon, lat, zoom);
    for (std::int32_t y = g.y0; y <= g.y1; ++y) {
      for (std::int32_t x = g.x0; x <= g.x1; ++x) {
        out.insert(fmt::format("http://tiles.invalid/dark/{}/{}/{}", g.z, g.wrap_x(x), y));
      }
    }
    return out;
  }
  bool all_ready(double lon, double lat, double zoom) const {
    const TileGrid g = tile_grid(kWide, lon, lat, zoom);
    for (std::int32_t y = g.y0; y <= g.y1; ++y) {
      for (std::int32_t x = g.x0; x <= g.x1; ++x) {
        const TileState* st = cache.state(TileId{g.wrap_x(x), static_cast<std::uint32_t>(y), g.z});
        if (st == nullptr || !std::holds_alternative<Ready>(*st)) return false;
      }
    }
    return true;
  }
  static inline const ImRect kWide{0.0f, 0.0f, 1600.0f, 900.0f};
};

// A flight passes over far more tiles than it can fetch: the service is
// asked for what each frame shows while it shows it, at most eight at a
// time, and once the camera rests only for the tiles of where it rests. No
// tile is fetched twice, and those that left the view before their turn are
// fetched when they come back into it.
TEST_F(FlightFrames, AFlightFetchesWhatItShowsNotEveryTileItPassed) {
  const Flight cases[] = {
      {135.0, 35.0, 6.8, 100.0, 20.0, 9.5, 90},   // a fly-to across levels
      {142.1, 38.2, 11.0, 142.1, 38.2, 7.0, 240},  // a wave zoom-out
      {135.0, 35.0, 8.0, 145.0, 35.0, 8.0, 60},    // a pan at one level
  };
  for (const Flight& f : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} at zoom {} -> {}", f.lon0, f.lon1, f.zoom0, f.zoom1));
    started.clear();
    running.clear();
    // Start settled on the first view.
    cache.clear();
    for (int i = 0; i < 400 && (i == 0 || !running.empty() || cache.queued() > 0); ++i) step(f.lon0, f.lat0, f.zoom0);
    ASSERT_TRUE(all_ready(f.lon0, f.lat0, f.zoom0));
    started.clear();
    const int take_off = frame_no;
    const std::set<std::string> shown = fly(f);
    const int landed = take_off + f.frames;
    const std::set<std::string> last = urls_of(f.lon1, f.lat1, f.zoom1);
    EXPECT_TRUE(all_ready(f.lon1, f.lat1, f.zoom1));
    std::set<std::string> distinct;
    for (const Started& s : started) {
      EXPECT_TRUE(distinct.insert(s.url).second) << "fetched twice: " << s.url;
      if (s.frame > landed) {
        EXPECT_TRUE(last.contains(s.url)) << "after landing: " << s.url;
      }
    }
    // What the frames in the air can have started, and the last view.
    const std::size_t bound = last.size() + kMaxInFlight * (static_cast<std::size_t>(f.frames / kLatency) + 1);
    EXPECT_LE(started.size(), bound) << shown.size() << " tiles shown in flight";
    EXPECT_LE(started.size(), shown.size());
    // Back to where it began: what the flight dropped is fetched again.
    fly({f.lon1, f.lat1, f.zoom1, f.lon0, f.lat0, f.zoom0, 2});
    EXPECT_TRUE(all_ready(f.lon0, f.lat0, f.zoom0));
  }
}

// A view of more tiles than the queue takes: the queue stays bounded and the
// rest of the view waits its turn in later frames.
TEST_F(FlightFrames, TheQueueIsBounded) {
  const ImRect huge(0.0f, 0.0f, 8000.0f, 5000.0f);  // about 800 tiles at level scale
  paint(135.0, 35.0, 10.0, huge);
  EXPECT_EQ(started.size(), kMaxInFlight);
  EXPECT_LE(cache.queued(), kMaxQueued);
  EXPECT_GT(cache.queued(), kMaxQueued / 2);
}

// Failed tiles are remembered, so not fetched again, up to a bound past
// which the oldest are forgotten: a long life on a failing service holds a
// bounded table, and only a tile forgotten long ago is fetched again when
// it comes back into view.
TEST_F(FlightFrames, FailedTilesAreBoundedOldestForgotten) {
  const auto settle_failing = [&](double lon) {
    for (int i = 0; i < 100; ++i) {
      paint(lon, 0.0, 12.0);
      auto jobs = std::move(running);
      running.clear();
      for (auto& [at, done] : jobs) done(std::nullopt);
      if (jobs.empty() && cache.queued() == 0) break;
    }
  };
  // Level 12 near the equator: a 1280-point step shows new tiles each time.
  const double step_deg = 1280.0 / (256.0 * 4096.0) * 360.0;
  settle_failing(0.0);
  const std::size_t first_view = started.size();
  ASSERT_GT(first_view, 0u);
  settle_failing(0.0);
  EXPECT_EQ(started.size(), first_view);  // failed: not asked for again
  double lon = 0.0;
  while (started.size() < kMaxFailed + 2 * first_view) {
    lon += step_deg;
    settle_failing(lon);
    EXPECT_LE(cache.failed_count(), kMaxFailed);
  }
  EXPECT_EQ(cache.failed_count(), kMaxFailed);
  // The latest view's failures are still known; the first view's are not.
  const std::size_t before = started.size();
  settle_failing(lon);
  EXPECT_EQ(started.size(), before);
  settle_failing(0.0);
  EXPECT_EQ(started.size(), before + first_view);
}

// The fetch threads: a few, started as fetches need them and kept for the
// next ones, whatever the number of tiles; closing ends them.
TEST(FetchWorkersTest, AFewThreadsServeEveryFetchAndEndWhenClosed) {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  std::size_t done = 0;
  {
    FetchWorkers workers(kMaxInFlight);
    for (int round = 0; round < 20; ++round) {
      for (std::size_t i = 0; i < kMaxInFlight; ++i) {
        workers.submit([&] {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          ++done;
          cv.notify_all();
        });
      }
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == (round + 1) * kMaxInFlight; }));
    }
    EXPECT_LE(workers.threads_started(), kMaxInFlight);
    EXPECT_LE(threads.size(), kMaxInFlight);
    EXPECT_EQ(done, 20 * kMaxInFlight);
  }
  EXPECT_TRUE(tesk_util::detached::wait_idle(std::chrono::seconds(60)));
}

TEST_F(TileFrames, CacheGoneBeforeItsFetches) {
  auto c = std::make_unique<TileCache>("http://tiles.invalid", "x", sink);
  c->set_fetcher(fetches.fn());
  list_._ResetForNewFrame();
  list_.PushClipRectFullScreen();
  c->paint(list_, kView, 135.0, 35.0, 5.0);
  c.reset();
  fetches.finish_all(true);  // sends into a channel nobody reads
  SUCCEED();
}

// The real fetch threads against a loopback server.
TEST(TileFetch, StateMachineOverHttp) {
  const std::string good = png(256, 256);
  const std::string huge = png(2048, 2048);
  LoopbackHttp server([&](const std::string& target) -> HttpReply {
    if (target == "/s/3/1/2") return {200, good, "image/png"};
    if (target == "/s/3/2/2") return {404, "", "text/plain"};
    if (target == "/s/3/3/2") return {200, "garbage", "image/png"};
    if (target == "/s/3/4/2") return {200, huge, "image/png"};
    if (target == "/s/3/5/2") return {HttpReply{200, "", "", true}};
    if (target == "/s/3/6/2") return {302, "", "text/plain"};
    return {404, "", "text/plain"};
  });
  auto sink = std::make_shared<FakeTextureSink>();
  TileCache cache(server.base() + "/", "s", sink);
  cache.set_fetcher([](std::string url, std::function<void(std::optional<Image>)> done) {
    std::thread([url = std::move(url), done = std::move(done)] { done(fetch_tile(url, 400)); }).detach();
  });
  ImDrawListSharedData shared;
  ImDrawList list(&shared);
  // Level 3 around column 3, row 2 (tiles 0..6 of the row are in view).
  const auto frame = [&] {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    return cache.paint(list, ImRect(0, 0, 1300, 200), -45.0, 45.0, 3.0);
  };
  std::optional<int> repaint = frame();
  EXPECT_EQ(repaint, 50);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    frame();
    if (cache.running() == 0 && cache.queued() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  frame();
  const auto st = [&](std::uint32_t x) { return cache.state(TileId{x, 2, 3}); };
  ASSERT_NE(st(1), nullptr);
  EXPECT_TRUE(std::holds_alternative<Ready>(*st(1)));
  for (std::uint32_t x : {2u, 3u, 4u, 5u, 6u}) {
    ASSERT_NE(st(x), nullptr) << x;
    EXPECT_TRUE(std::holds_alternative<Failed>(*st(x))) << x;
  }
  // Failed tiles are not asked for again; every request had the user agent.
  const auto targets = server.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/s/3/2/2"), 1);
  for (const std::string& ua : server.user_agents()) EXPECT_EQ(ua, "Quorvel/0.1");
  // Placeholders for failed tiles, the texture for the good one.
  EXPECT_GT(list.VtxBuffer.Size, 0);
  EXPECT_EQ(frame(), std::nullopt);  // nothing on its way any more
}

// A loopback port that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A tile address with a password typed as it is, unencoded: the tile is
// fetched from the host after the password, which goes whole as the user
// and password, just as its encoded form would; an address that may be read
// with two hosts is fetched from neither. No piece of the password reaches
// a log line, masked as the program's log masks lines.
TEST(TileFetch, AnUnencodedPasswordGoesWholeToTheTileHostAndNowhereElse) {
  struct Case {
    const char* user_info;                // as typed
    const char* encoded;                  // as a careful user would encode it; null: ambiguous
    std::vector<std::string_view> parts;  // what must stay out of the log
  };
  const std::vector<Case> cases = {
      {"slashuser:paSLA/SHpw", "slashuser:paSLA%2FSHpw", {"slashuser", "paSLA", "SHpw"}},
      {"blankuser:fsBLANK PW04x", "blankuser:fsBLANK%20PW04x", {"blankuser", "fsBLANK", "PW04x"}},
      {"hashuser:x1HASH@leakpart#", "hashuser:x1HASH%40leakpart%23", {"hashuser", "x1HASH", "leakpart"}},
      {"quser:qpwQ?tailQ", "quser:qpwQ%3FtailQ", {"quser", "qpwQ", "tailQ"}},
      {"qmuser:x1QM@leakq?", nullptr, {"qmuser", "x1QM", "leakq"}},
  };
  const std::string good = png(4, 4);
  LoopbackHttp server([&](const std::string&) -> HttpReply { return {200, good, "image/png"}; });
  const std::string host = server.base().substr(std::string_view("http://").size());
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_info);
    tesk_map_test::LogCapture log;
    const auto before = server.targets().size();
    const auto image = fetch_tile(std::string("http://") + c.user_info + "@" + host + "/t/1/0/0", 2000);
    if (c.encoded != nullptr) {
      EXPECT_TRUE(image);
      EXPECT_TRUE(fetch_tile(std::string("http://") + c.encoded + "@" + host + "/t/1/0/0", 2000));
      const auto targets = server.targets();
      const auto auths = server.authorizations();
      EXPECT_EQ(targets.size(), before + 2);
      if (targets.size() == before + 2) {
        EXPECT_EQ(targets[before], "/t/1/0/0");
        EXPECT_FALSE(auths[before].empty());
        EXPECT_EQ(auths[before], auths[before + 1]);
      }
    } else {
      EXPECT_FALSE(image);
      EXPECT_EQ(server.targets().size(), before);
    }
    // A failure names the host and what went wrong: the mask hides the
    // user-info and nothing else of the line.
    EXPECT_FALSE(fetch_tile(std::string("http://") + c.user_info + "@" + refused + "/t/1/0/0", 2000));
    const auto lines = log.lines();
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) {
      const std::string written = tesk_util::log_sanitize::redact_secrets(line);
      for (std::string_view part : c.parts) EXPECT_EQ(written.find(part), std::string::npos) << written;
      EXPECT_NE(written.find("@127.0.0.1:"), std::string::npos) << written;
      const char* why = c.encoded == nullptr ? "error=\"ambiguous address" : "error=\"Failed to connect";
      EXPECT_NE(written.find(why), std::string::npos) << written;
    }
  }
}

// Every tile of a source whose address reads two ways is refused alike: the
// first refusal is written at info, where the default log shows it, and the
// other tiles' at debug; another such source gets its own info line.
TEST(TileFetch, AnAmbiguousTileAddressIsWrittenOnceAtInfo) {
  tesk_map_test::LogCapture log;
  for (const char* host : {"once-a.invalid", "once-b.invalid"}) {
    for (const char* tile : {"/t/1/0/0", "/t/1/1/0", "/t/2/3/1"}) {
      EXPECT_FALSE(fetch_tile(std::string("http://user:pw@x?@") + host + tile, 2000));
    }
  }
  for (const char* host : {"once-a.invalid", "once-b.invalid"}) {
    SCOPED_TRACE(host);
    const auto refused = log.matching({"tile fetch err", "ambiguous address", host});
    EXPECT_EQ(refused.size(), 3U);
    EXPECT_EQ(log.matching({"info ", "tile fetch err", "ambiguous address", host}).size(), 1U);
    EXPECT_EQ(log.matching({"debug ", "tile fetch err", "ambiguous address", host}).size(), 2U);
  }
}

// A body at the size limit (a 1 × 1 GIF followed by some 280,000 frames)
// is held once while it arrives, not grown by doubling into copies of up to
// twice its size; eight fetches at a time each hold one. The loopback
// server's two copies (the reply and the text it sends) count here too, as
// does every block freed during the call under the sanitizer.
TEST(TileFetch, ABodyAtTheLimitCostsItsOwnSizeInFlight) {
  const std::string head = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string("\0\0\0\xff\xff\xff", 6);
  const std::string frame = std::string("\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15);
  std::string body = head;
  while (body.size() + frame.size() + 1 <= kMaxBodyBytes) body += frame;
  body += ';';
  LoopbackHttp server([&](const std::string&) -> HttpReply { return {200, body, "image/gif"}; });
  std::optional<Image> image;
  const auto peak = test::peak_growth_bytes([&] { image = fetch_tile(server.base() + "/t/1/0/0"); });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1);
  if (peak) {
    EXPECT_LE(*peak, 5 * kMaxBodyBytes * test::kResidentGrowthFactor) << *peak / 1024 << " KiB";
  }
}

}  // namespace
}  // namespace tesk_map::tile_cache
