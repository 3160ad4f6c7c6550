// The real fault, coast, station, typhoon and tile layers driven by the map
// viewport as the shell installs them: what reaches the frame, the repaint
// wishes they raise, and the fault mesh kept across still frames.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/map_harness.hpp"
#include "tesk_map/fault_lines.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/typhoon_overlay.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map::test {
namespace {

fault_lines::FaultLods japan_faults() {
  std::vector<fault_lines::FaultSeg> segs;
  for (int i = 0; i < 30; ++i) {
    segs.push_back(*fault_lines::FaultSeg::from_line(
        {{134.0f + i * 0.2f, 34.0f}, {135.0f + i * 0.2f, 35.5f}, {135.5f + i * 0.2f, 36.5f}}));
  }
  fault_lines::FaultLods l;
  l.levels[0] = fault_lines::SegLayer::from_segs(std::move(segs));
  return l;
}

class RealLayers : public ::testing::Test {
 protected:
  RealLayers() {
    auto f = std::make_unique<fault_lines::FaultLines>();
    faults = f.get();
    faults->set_spawner([this](std::function<void()> body) { jobs.push_back(std::move(body)); });
    faults->set_layers(japan_faults(), {});
    h.vp.faults = std::move(f);
    auto c = std::make_unique<tsunami_coast::TsunamiCoast>();
    c->set_segs({{"宮城県", {{{141.0f, 38.0f}, {141.5f, 38.5f}}}}});
    h.vp.coast = std::move(c);
    h.vp.station_layer = std::make_unique<overlay::StationOverlay>();
    h.vp.volcano_layer = std::make_unique<overlay::VolcanoOverlay>();
    h.vp.typhoon_layer = std::make_unique<overlay::TyphoonOverlay>();
    h.vp.basemap.reset();
    h.vp.center_lon = 137.0;
    h.vp.center_lat = 36.0;
    h.vp.zoom = 6.0;
  }
  MapHarness h;
  fault_lines::FaultLines* faults = nullptr;
  std::vector<std::function<void()>> jobs;
};

TEST_F(RealLayers, FaultMeshIsReplayedAndRebuildsRepaint) {
  MapFrameInput in;
  in.show_faults = true;
  h.frame(in);
  ASSERT_NE(faults->cached_mesh(), nullptr);
  ASSERT_EQ(h.vp.static_meshes().size(), 1u);
  EXPECT_EQ(h.vp.static_meshes()[0], faults->cached_mesh());
  // Zoomed while still: the old mesh is shown, a rebuild asked for.
  h.vp.zoom = 6.5;
  h.frame(in);
  ASSERT_EQ(jobs.size(), 1u);
  for (auto& j : jobs) j();
  jobs.clear();
  const SharedMesh old = faults->cached_mesh();
  const MapUiResult r = h.frame(in);
  EXPECT_EQ(r.repaint_after_ms, 16);
  EXPECT_NE(faults->cached_mesh(), old);
  // Switched off: nothing of it is drawn any more.
  in.show_faults = false;
  h.frame(in);
  EXPECT_TRUE(h.vp.static_meshes().empty());
}

TEST_F(RealLayers, NoticeBlinksAndCancellationHidesTheCoast) {
  tesk_core::TsunamiInfo notice;
  notice.grade = "Warning";
  notice.areas = {{"宮城県", "Warning"}};
  MapFrameInput in;
  in.tsunami = &notice;
  in.now_ms = 1'790'000'002'000;
  EXPECT_EQ(h.frame(in).repaint_after_ms, 250);
  in.now_ms = 1'790'000'000'000;
  EXPECT_EQ(h.frame(in).repaint_after_ms, 200);
  notice.grade = "CANCEL";
  EXPECT_EQ(h.frame(in).repaint_after_ms, std::nullopt);
}

TEST_F(RealLayers, TyphoonHoverReachesTheResult) {
  tesk_core::TyphoonInfo t;
  t.id = "1";
  t.lon = 137.0;
  t.lat = 36.0;
  const std::vector<tesk_core::TyphoonInfo> list = {t};
  MapFrameInput in;
  in.typhoons = list;
  const ImVec2 centre(640.0f, 360.0f);
  h.frame(in, Pointer{centre});
  const MapUiResult r = h.frame(in, Pointer{ImVec2(centre.x + 3.0f, centre.y)});
  ASSERT_TRUE(r.typhoon_hover);
  EXPECT_EQ(r.typhoon_hover->id, "1");
  EXPECT_TRUE(r.typhoon_hover->is_latest);
}

TEST_F(RealLayers, TilesAskForFramesWhileArriving) {
  auto tiles = std::make_unique<tile_cache::TileCache>("http://tiles.invalid", "x", h.sink);
  std::vector<std::function<void(std::optional<tile_cache::Image>)>> pending;
  tiles->set_fetcher([&](std::string, std::function<void(std::optional<tile_cache::Image>)> done) {
    pending.push_back(std::move(done));
  });
  tile_cache::TileCache* cache = tiles.get();
  h.vp.tile_cache = std::move(tiles);
  h.vp.basemap_mode = BasemapMode::Tiles;
  h.vp.set_tile_capacity(10);  // held at 64 by the viewport
  EXPECT_EQ(cache->capacity(), 64u);
  EXPECT_EQ(h.frame().repaint_after_ms, 50);
  EXPECT_EQ(pending.size(), 8u);
  h.vp.clear_tile_cache();
  EXPECT_EQ(cache->queued(), 0u);
  for (auto& done : pending) done(std::nullopt);
}

// A flight to a warning passes over hundreds of tiles on several levels; the
// tile service is asked for none of them, and once the camera lands for the
// tiles of where it landed, each once.
TEST_F(RealLayers, AFlightFetchesOnlyWhereItLands) {
  auto tiles = std::make_unique<tile_cache::TileCache>("http://tiles.invalid", "x", h.sink);
  std::vector<std::string> fetched;
  std::vector<std::function<void(std::optional<tile_cache::Image>)>> pending;
  tiles->set_fetcher([&](std::string url, std::function<void(std::optional<tile_cache::Image>)> done) {
    fetched.push_back(std::move(url));
    pending.push_back(std::move(done));
  });
  h.vp.tile_cache = std::move(tiles);
  h.vp.basemap_mode = BasemapMode::Tiles;
  h.vp.set_tile_capacity(800);
  h.vp.center_lon = 135.0;
  h.vp.center_lat = 35.0;
  h.vp.zoom = 6.8;
  const auto frame_answering = [&] {
    h.clock.advance_s(1.0 / 60.0);
    h.frame();
    auto answer = std::move(pending);
    pending.clear();
    for (auto& done : answer) done(tile_cache::Image{1, 1, {1, 2, 3, 4}});
    return !answer.empty();
  };
  for (int i = 0; i < 100 && (i == 0 || frame_answering()); ++i) {
  }
  ASSERT_FALSE(fetched.empty());
  fetched.clear();

  h.vp.fly_to(100.0, 20.0, 9.5, 1.5);
  int frames = 0;
  while (h.vp.flight && frames < 1000) {
    frame_answering();
    ++frames;
    if (h.vp.flight) {
      EXPECT_TRUE(fetched.empty()) << "frame " << frames;
    }
  }
  ASSERT_FALSE(h.vp.flight);
  EXPECT_GT(frames, 30);
  for (int i = 0; i < 100 && frame_answering(); ++i) {
  }
  const tile_cache::TileGrid g =
      tile_cache::tile_grid(ImRect(0.0f, 0.0f, 1280.0f, 720.0f), h.vp.center_lon, h.vp.center_lat, h.vp.zoom);
  std::set<std::string> landed;
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    for (std::int32_t x = g.x0; x <= g.x1; ++x) {
      landed.insert(fmt::format("http://tiles.invalid/x/{}/{}/{}", g.z, g.wrap_x(x), y));
    }
  }
  const std::set<std::string> distinct(fetched.begin(), fetched.end());
  EXPECT_EQ(distinct.size(), fetched.size());
  EXPECT_EQ(distinct, landed);
}

class RecordingGlyphs final : public overlay::GlyphSink {
 public:
  void need(std::string_view utf8) override { texts.emplace_back(utf8); }
  bool told(std::string_view part) const {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
  }
  // The glyphs the told texts make when each is drawn `passes` times: one
  // quad per character but the blank.
  int quads(int passes) const {
    int n = 0;
    for (const std::string& t : texts) {
      for (std::size_t pos = 0; pos < t.size();) n += tesk_util::text::decode_next(t, pos) != U' ' ? passes : 0;
    }
    return n;
  }
  std::vector<std::string> texts;
};

// Glyph quads in the map's draw list: vertices on the font texture away
// from its white pixel (shapes are drawn from that pixel), four per glyph.
int glyph_quads(const ImDrawList& list) {
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  std::vector<bool> seen(static_cast<std::size_t>(list.VtxBuffer.Size), false);
  int vertices = 0;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.TextureId != atlas.TexID || cmd.UserCallback != nullptr) continue;
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const std::size_t at = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
      if (seen[at]) continue;
      seen[at] = true;
      const ImVec2 uv = list.VtxBuffer[static_cast<int>(at)].uv;
      if (uv.x != atlas.TexUvWhitePixel.x || uv.y != atlas.TexUvWhitePixel.y) ++vertices;
    }
  }
  return vertices / 4;
}

// Every text the map draws, whichever layer draws it, is told to the glyph
// sink: each label below holds characters of its own, and the map's glyphs
// are exactly those of the told texts, so a text drawn past the sink shows
// up as glyphs nobody was told of.
TEST_F(RealLayers, EveryTextOnTheMapIsToldToTheGlyphSink) {
  // Thick lines drawn from the baked line texture would look like glyphs.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  constexpr std::int64_t kNow = 1'790'000'000'000;  // a blink phase that shows the markers
  std::vector<tesk_core::EewReport> live(2);
  for (std::size_t i = 0; i < live.size(); ++i) {
    live[i].source = "wolfx-jma-eew";
    live[i].event_id = "ev" + std::to_string(i);
    live[i].lon = 136.0 + static_cast<double>(i);
    live[i].lat = 35.5;
    live[i].magnitude = 6.1;
    live[i].depth_km = 10.0;
    live[i].origin_ms = kNow - 5'000;
  }
  live[0].place = "甲地方";
  live[1].place = "乙地方";  // not focused: only its number is drawn
  tesk_core::StationSample station;
  station.code = "kmoni:1";
  station.name = "八戸市";
  station.intensity_text = "5弱";
  station.value = 4.7;
  station.lon = 137.5;
  station.lat = 36.5;
  tesk_core::VolcanoNotice volcano;
  volcano.name = "丁岳";
  volcano.lon = 136.5;
  volcano.lat = 36.8;
  const std::vector<std::size_t> numbers = {1, 2};  // as on their cards
  const std::vector<tesk_core::StationSample> stations = {station};
  const std::vector<tesk_core::VolcanoNotice> volcanoes = {volcano};

  struct Case {
    const char* name;
    const tesk_core::EewReport* focus;
    std::vector<std::string> told;
    std::vector<std::string> not_drawn;
  };
  const tesk_core::EewReport station_focus = station.as_header_report();
  const Case cases[] = {
      {"focused warning", &live[0], {"1", "2", "M6.1 甲地方", "丁岳"}, {"乙", "八戸市"}},
      {"focused station", &station_focus, {"1", "2", "八戸市 5弱", "丁岳"}, {"甲", "乙"}},
  };
  for (const Rgba bg : {Rgba{32, 33, 36, 255}, Rgba{200, 216, 232, 255}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " on ground " << int(bg.r));
      RecordingGlyphs glyphs;
      MapFrameInput in;
      in.focus = c.focus;
      in.wave_eews = live;
      in.marker_eews = live;
      in.marker_numbers = numbers;
      in.now_ms = kNow;
      in.stations = stations;
      in.volcanoes = volcanoes;
      in.volcano_selected = true;
      in.selected_index = 0;
      in.glyphs = &glyphs;
      h.vp.bg = bg;
      h.frame(in);
      for (const std::string& part : c.told) EXPECT_TRUE(glyphs.told(part)) << part;
      for (const std::string& part : c.not_drawn) EXPECT_FALSE(glyphs.told(part)) << part;
      const ImDrawList* list = h.map_list();
      ASSERT_NE(list, nullptr);
      // On a light ground each text is drawn five times: four halo passes.
      EXPECT_EQ(glyph_quads(*list), glyphs.quads(is_light_ground(bg) ? 5 : 1));
    }
  }
}

}  // namespace
}  // namespace tesk_map::test
