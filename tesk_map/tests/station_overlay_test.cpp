#include "tesk_map/station_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_layers.hpp"
#include "support/headless_imgui.hpp"
#include "tesk_core/palette.hpp"

namespace tesk_map::overlay {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;
using tesk_core::IntensityKind;
using tesk_core::StationSample;

StationSample station(std::string code, double lon, double lat, double value = 0.0,
                      std::uint8_t level = 0, IntensityKind kind = IntensityKind::Jma) {
  StationSample s;
  s.code = std::move(code);
  s.name = s.code;
  s.lon = lon;
  s.lat = lat;
  s.value = value;
  s.level = level;
  s.intensity_kind = kind;
  return s;
}

ViewCtx flat_view(double lon, double lat, double zoom) {
  return ViewCtx::make(ProjectionMode::Flat, ImRect(0.0f, 0.0f, 1920.0f, 1080.0f), lon, lat, zoom);
}

// One frame of the overlay into a fresh draw list; the number of dots drawn
// is read from the cached mesh (9 vertices per dot).
class StationFrame : public ::testing::Test {
 protected:
  int paint(const ViewCtx& v, const std::vector<StationSample>& list, PaintQuality q,
            std::optional<std::string_view> highlight = std::nullopt,
            const marker_icons::MarkerIcons* icons = nullptr, const LabelInk& ink = {},
            const tesk_core::StationStaleness& staleness = {}) {
    gui_.new_frame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    paint_stations(*dl, v, list, highlight, icons, q, cache, ink, staleness);
    last_colors_.clear();
    for (int i = before; i < dl->VtxBuffer.Size; ++i) last_colors_.push_back(dl->VtxBuffer[i].col);
    const int added = dl->VtxBuffer.Size - before;
    gui_.render();
    return added;
  }
  std::size_t cached_dots() const { return cache.mesh ? cache.mesh->vertex_count() / 9 : 0; }
  // Vertices of the last frame in colour `c`.
  long painted_in(ImU32 c) const { return std::count(last_colors_.begin(), last_colors_.end(), c); }
  // Vertices of the last frame by their opacity.
  long painted_with_alpha(std::uint8_t a) const {
    return std::count_if(last_colors_.begin(), last_colors_.end(),
                         [a](ImU32 c) { return ((c >> IM_COL32_A_SHIFT) & 0xFF) == a; });
  }
  std::vector<ImU32> last_colors_;
  test::HeadlessImGui gui_;
  StationCache cache;
};

TEST(StationRules, ThinningByQualityAndZoom) {
  struct Case {
    PaintQuality q;
    double z;
    double spacing;
    std::size_t cap;
  };
  const Case cases[] = {
      {PaintQuality::Eco, 3.0, 0.85, 450},      {PaintQuality::Eco, 4.4, 0.85, 450},
      {PaintQuality::Eco, 4.5, 0.55, 450},      {PaintQuality::Eco, 5.9, 0.32, 450},
      {PaintQuality::Eco, 6.5, 0.0, 450},       {PaintQuality::Balanced, 3.99, 0.65, 1200},
      {PaintQuality::Balanced, 4.0, 0.4, 1200}, {PaintQuality::Balanced, 5.0, 0.22, 1200},
      {PaintQuality::Balanced, 6.0, 0.0, 1200}, {PaintQuality::Extreme, 2.0, 0.0, 2500},
      {PaintQuality::Balanced, NAN, 0.0, 1200},
  };
  for (const Case& c : cases) {
    const Thinning t = station_thinning(c.q, c.z);
    EXPECT_EQ(t.spacing_deg, c.spacing) << c.z;
    EXPECT_EQ(t.cap, c.cap) << c.z;
  }
}

TEST(StationRules, FeltLevelsAndOrder) {
  EXPECT_FALSE(is_felt(station("a", 0, 0, 0.49)));
  EXPECT_TRUE(is_felt(station("a", 0, 0, 0.5)));
  EXPECT_EQ(display_level(station("a", 0, 0, 0.5)), 1);
  EXPECT_TRUE(is_felt(station("a", 0, 0, -1.0, 3)));
  EXPECT_FALSE(is_felt(station("a", 0, 0, 5.0, 0, IntensityKind::Cn)));
  struct Case {
    double value;
    std::uint8_t level;
  };
  for (const Case& c : {Case{NAN, 0}, Case{0.49, 0}, Case{1.49, 1}, Case{2.5, 3}, Case{4.99, 5}, Case{5.0, 6},
                        Case{5.5, 7}, Case{6.0, 8}, Case{6.49, 8}, Case{6.5, 9}, Case{9.0, 9}}) {
    EXPECT_EQ(display_level(station("a", 0, 0, c.value)), c.level) << c.value;
  }
  EXPECT_EQ(display_level(station("a", 0, 0, 0.0, 15, IntensityKind::Cn)), 12);
  EXPECT_EQ(display_level(station("a", 0, 0, 0.0, 12)), 9);
  EXPECT_EQ(jma_level_text(6), "5强");

  // Levels 3, 3, 5 with values 3.2, 2.9, 4.6: drawn 2.9, 3.2, 4.6; equal
  // stations keep their order; a station without a value goes first in its level.
  const std::vector<StationSample> list = {station("a", 0, 0, 3.2, 3), station("b", 0, 0, 2.9, 3),
                                           station("c", 0, 0, 4.6, 5), station("d", 0, 0, 2.9, 3),
                                           station("e", 0, 0, NAN, 3)};
  std::vector<std::size_t> idx = {0, 1, 2, 3, 4};
  sort_felt(idx, list);
  EXPECT_EQ(idx, (std::vector<std::size_t>{4, 1, 3, 0, 2}));
}

TEST_F(StationFrame, EcoSharesACellAndBalancedCapsTheDots) {
  // Eco at 4.4: 35.1° and 35.5° on one meridian share cell 41 (0.85°).
  const std::vector<StationSample> two = {station("x:1", 139.0, 35.1), station("x:2", 139.0, 35.5)};
  paint(flat_view(139.0, 35.3, 4.4), two, PaintQuality::Eco);
  EXPECT_EQ(cached_dots(), 1u);
  paint(flat_view(139.0, 35.3, 4.4), two, PaintQuality::Extreme);
  EXPECT_EQ(cached_dots(), 2u);

  // Balanced at zoom 6 (no thinning): 1500 visible, the first 1200 drawn; a
  // highlighted one beyond them is still drawn, ringed.
  std::vector<StationSample> many;
  for (int i = 0; i < 1500; ++i) {
    many.push_back(station("x:" + std::to_string(i), 138.0 + (i % 50) * 0.05, 35.0 + (i / 50) * 0.03));
  }
  const int plain = paint(flat_view(139.25, 35.45, 6.0), many, PaintQuality::Balanced);
  EXPECT_EQ(cached_dots(), 1200u);
  const int with_highlight = paint(flat_view(139.25, 35.45, 6.0), many, PaintQuality::Balanced, "x:1499");
  EXPECT_EQ(cached_dots(), 1200u);
  EXPECT_GT(with_highlight, plain);
}

TEST_F(StationFrame, PansShiftTheCachedMesh) {
  std::vector<StationSample> list;
  for (int i = 0; i < 20; ++i) list.push_back(station("x:" + std::to_string(i), 139.0 + i * 0.1, 35.0));
  paint(flat_view(139.5, 35.0, 7.0), list, PaintQuality::Balanced);
  ASSERT_NE(cache.mesh, nullptr);
  const MapMesh* built = cache.mesh.get();
  const float x0 = built->chunks[0].vertices[0].pos.x;
  const double world = projection::world_size(7.0);
  paint(flat_view(139.5 + 10.0 / world * 360.0, 35.0, 7.0), list, PaintQuality::Balanced);
  EXPECT_EQ(cache.mesh.get(), built);  // moved in place, not rebuilt
  EXPECT_NEAR(cache.mesh->chunks[0].vertices[0].pos.x, x0 - 10.0f, 0.01f);
  // A new reading rebuilds; the globe drops the mesh; an empty list too.
  list[3].value = 0.2;
  paint(flat_view(139.5, 35.0, 7.0), list, PaintQuality::Balanced);
  EXPECT_NE(cache.mesh.get(), built);
  paint(ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1920, 1080), 139.5, 35.0, 7.0), list,
        PaintQuality::Balanced);
  EXPECT_EQ(cache.mesh, nullptr);
  paint(flat_view(139.5, 35.0, 7.0), list, PaintQuality::Balanced);
  EXPECT_NE(cache.mesh, nullptr);
  paint(flat_view(139.5, 35.0, 7.0), {}, PaintQuality::Balanced);
  EXPECT_EQ(cache.mesh, nullptr);
}

TEST_F(StationFrame, FeltBadgesAndKoreanDots) {
  auto sink = std::make_shared<test::FakeTextureSink>();
  marker_icons::MarkerIcons icons;
  icons.shindo_inst.emplace(1, marker_icons::Texture(sink, reinterpret_cast<ImTextureID>(7), 128, 128));
  icons.csis_inst.emplace(5, marker_icons::Texture(sink, reinterpret_cast<ImTextureID>(8), 128, 128));
  const ViewCtx v = flat_view(139.0, 35.0, 7.0);
  // Felt JMA 0.5: the level-1 badge, one textured quad (4 vertices).
  EXPECT_EQ(paint(v, {station("x:1", 139.0, 35.0, 0.5)}, PaintQuality::Balanced, std::nullopt, &icons), 4);
  // A Korean station at level 5 is a dot, never a badge.
  const int korean = paint(v, {station("kma:1", 139.0, 35.0, 5.0, 5, IntensityKind::Cn)},
                           PaintQuality::Balanced, std::nullopt, &icons);
  EXPECT_GT(korean, 4);
  EXPECT_EQ(paint(v, {station("cenc:1", 139.0, 35.0, 5.0, 5, IntensityKind::Cn)}, PaintQuality::Balanced,
                  std::nullopt, &icons),
            4);
}

// A highlighted station's name and reading: white on the dark map, dark with
// a light halo on a light one, with a badge or as a plain dot.
TEST_F(StationFrame, HighlightedLabelTakesTheInkOfTheMap) {
  auto sink = std::make_shared<test::FakeTextureSink>();
  marker_icons::MarkerIcons icons;
  icons.shindo_inst.emplace(3, marker_icons::Texture(sink, reinterpret_cast<ImTextureID>(7), 128, 128));
  const ViewCtx v = flat_view(139.0, 35.0, 7.0);
  for (const Rgba bg : {Rgba{32, 33, 36, 255}, Rgba{200, 216, 232, 255}}) {
    const LabelInk ink = label_ink(bg);
    for (const double value : {2.6, -1.0}) {
      SCOPED_TRACE(::testing::Message() << int(bg.r) << " value " << value);
      paint(v, {station("x:1", 139.0, 35.0, value, value > 0 ? 3 : 0)}, PaintQuality::Balanced, "x:1", &icons, ink);
      EXPECT_GT(painted_in(ink.text), 0);
      if (is_light_ground(bg)) {
        EXPECT_EQ(painted_in(ink.halo), 4 * painted_in(ink.text));
      }
    }
  }
}

// The readings of a network whose data are stale are faded on the map: its
// badges, felt and unfelt dots and a picked station's ring; the other
// networks' stay opaque. The cached mesh of unfelt dots follows the change
// though the readings themselves did not change.
TEST_F(StationFrame, StaleNetworksAreFaded) {
  auto sink = std::make_shared<test::FakeTextureSink>();
  marker_icons::MarkerIcons icons;
  icons.shindo_inst.emplace(6, marker_icons::Texture(sink, reinterpret_cast<ImTextureID>(7), 128, 128));
  const ViewCtx v = flat_view(141.0, 37.0, 6.0);
  const std::vector<StationSample> list = {
      station("kmoni:felt", 140.0, 36.0, 5.2, 6),  // a 5強 badge
      station("kmoni:quiet", 140.5, 36.5, 0.1),    // an unfelt dot, in the mesh
      station("kmoni:picked", 141.0, 37.0, 3.0, 3),  // a felt dot (no badge), highlighted
      station("snet:felt", 142.5, 38.0, 4.6, 5),   // a felt dot of the other network
  };
  constexpr std::int64_t kNow = 1'765'000'000'000;
  constexpr auto kFaded = tesk_core::kStaleReadingAlpha;
  const std::map<std::string, std::int64_t, std::less<>> live = {{"kmoni", kNow - 1'000}, {"snet", kNow - 60'000}};
  const std::map<std::string, std::int64_t, std::less<>> kmoni_frozen = {{"kmoni", kNow - 9'000},
                                                                         {"snet", kNow - 60'000}};

  paint(v, list, PaintQuality::Extreme, "kmoni:picked", &icons, {}, tesk_core::StationStaleness(live, kNow));
  EXPECT_EQ(painted_with_alpha(kFaded), 0);
  EXPECT_GT(painted_with_alpha(255), 0);
  const MapMesh* live_mesh = cache.mesh.get();
  ASSERT_NE(live_mesh, nullptr);
  ASSERT_EQ(cached_dots(), 1u);

  const LabelInk kInk{IM_COL32(1, 2, 3, 255), IM_COL32(250, 251, 252, 255), nullptr};
  paint(v, list, PaintQuality::Extreme, "kmoni:picked", &icons, kInk, tesk_core::StationStaleness(kmoni_frozen, kNow));
  EXPECT_NE(cache.mesh.get(), live_mesh) << "the unfelt dots keep their live colour";
  ASSERT_EQ(cached_dots(), 1u);
  for (const ImDrawVert& vtx : cache.mesh->chunks[0].vertices) EXPECT_EQ(vtx.col >> IM_COL32_A_SHIFT, kFaded);
  // The badge (a white tint), the picked dot and its ring: all faded; the
  // S-net dot is opaque, in its own colour.
  EXPECT_GE(painted_in(IM_COL32(255, 255, 255, kFaded)), 4);
  EXPECT_EQ(painted_in(IM_COL32_WHITE), 0);
  // The picked station's label fades with its dot, less deeply: still legible.
  EXPECT_EQ(painted_in(kInk.text), 0);
  EXPECT_EQ(painted_in(kInk.halo), 0);
  EXPECT_GT(painted_in(IM_COL32(1, 2, 3, kStaleLabelAlpha)), 0);
  EXPECT_GT(painted_in(IM_COL32(250, 251, 252, kStaleLabelAlpha)), 0);
  EXPECT_GT(kStaleLabelAlpha, kFaded);
  const tesk_core::Rgb snet = tesk_core::palette::instrumental_rgb(4.6);
  EXPECT_GT(painted_in(IM_COL32(snet.r, snet.g, snet.b, 255)), 0);
  const tesk_core::Rgb picked = tesk_core::palette::instrumental_rgb(3.0);
  EXPECT_EQ(painted_in(IM_COL32(picked.r, picked.g, picked.b, 255)), 0);
  EXPECT_GT(painted_in(IM_COL32(picked.r, picked.g, picked.b, kFaded)), 0);

  // Recovered: opaque again, the label too.
  paint(v, list, PaintQuality::Extreme, "kmoni:picked", &icons, kInk, tesk_core::StationStaleness(live, kNow + 500));
  EXPECT_EQ(painted_with_alpha(kFaded), 0);
  EXPECT_EQ(painted_with_alpha(kStaleLabelAlpha), 0);
  EXPECT_GT(painted_in(kInk.text), 0);

  // A badge station picked while stale: its label fades too.
  paint(v, list, PaintQuality::Extreme, "kmoni:felt", &icons, kInk, tesk_core::StationStaleness(kmoni_frozen, kNow));
  EXPECT_EQ(painted_in(kInk.text), 0);
  EXPECT_GT(painted_in(IM_COL32(1, 2, 3, kStaleLabelAlpha)), 0);
}

}  // namespace
}  // namespace tesk_map::overlay
