#include "tesk_map/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <imgui_internal.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/headless_imgui.hpp"
#include "tesk_core/palette.hpp"

namespace {

using tesk_map::overlay::Stroke;
using tesk_map::projection::ProjectionMode;
using tesk_map::projection::ViewCtx;

const ImRect kRect(ImVec2(0, 0), ImVec2(1280, 720));

tesk_core::EewReport quake(double lon, double lat, double magnitude = 6.0) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "20260101000000";
  r.event_ref = 1;
  r.lon = lon;
  r.lat = lat;
  r.magnitude = magnitude;
  r.depth_km = 10.0;
  r.place = "Noto";
  r.level = 5;
  return r;
}

// A draw list of its own inside a headless frame.
class Canvas {
 public:
  Canvas() : list_(ImGui::GetDrawListSharedData()) {
    gui_.new_frame();
    list_._ResetForNewFrame();
    list_.PushClipRectFullScreen();
    list_.PushTextureID(ImGui::GetIO().Fonts->TexID);
  }
  ~Canvas() { gui_.render(); }
  ImDrawList& list() { return list_; }

  int count(ImU32 col) const {
    int n = 0;
    for (const ImDrawVert& v : list_.VtxBuffer) n += v.col == col ? 1 : 0;
    return n;
  }
  // Vertices of text: they sample glyphs, not the white pixel.
  int text_vertices() const {
    int n = 0;
    const ImVec2 white = list_._Data->TexUvWhitePixel;
    for (const ImDrawVert& v : list_.VtxBuffer) {
      n += (v.uv.x != white.x || v.uv.y != white.y) ? 1 : 0;
    }
    return n;
  }
  // Mean distance from `c` of the vertices of one colour.
  double mean_radius(ImVec2 c, ImU32 col) const {
    double sum = 0.0;
    int n = 0;
    for (const ImDrawVert& v : list_.VtxBuffer) {
      if (v.col != col) continue;
      sum += std::hypot(v.pos.x - c.x, v.pos.y - c.y);
      ++n;
    }
    return n == 0 ? 0.0 : sum / n;
  }
  int size() const { return list_.VtxBuffer.Size; }

 private:
  tesk_map::test::HeadlessImGui gui_;
  ImDrawList list_;
};

// A small table: P at 6 km/s and S at 3.5 km/s along the surface, whatever the depth.
tesk_travel::TravelEngine engine() {
  tesk_travel::TravelTable t;
  t.name = "test";
  t.depths_km = {0.0, 100.0};
  for (double d = 0.0; d <= 3000.0; d += 50.0) t.distances_km.push_back(d);
  std::vector<double> p;
  std::vector<double> s;
  for (double d : t.distances_km) {
    p.push_back(d / 6.0);
    s.push_back(d / 3.5);
  }
  t.p_times_s = {p, p};
  t.s_times_s = {s, s};
  tesk_travel::TravelEngine e;
  e.primary = std::move(t);
  return e;
}

class CapturedOverlayLog {
 public:
  CapturedOverlayLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    old_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~CapturedOverlayLog() { spdlog::set_default_logger(old_); }
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& line : sink_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

TEST(WaveRadii, StraightLinesWithoutTablesWarnOnce) {
  CapturedOverlayLog log;
  tesk_map::overlay::reset_straight_line_warning_for_tests();
  struct Case {
    double t, p, s;
  };
  const Case cases[] = {{1.0, 0.0, 0.0}, {2.0, std::sqrt(96.0), 0.0}, {10.0, std::sqrt(4800.0), std::sqrt(2400.0)}};
  for (const auto& c : cases) {
    const auto r = tesk_map::overlay::wave_radii_km(nullptr, 10.0, c.t);
    EXPECT_NEAR(r.p_km, c.p, 1e-9) << c.t;
    EXPECT_NEAR(r.s_km, c.s, 1e-9) << c.t;
  }
  EXPECT_EQ(log.count("无走时表，波圈使用直线速度兜底"), 1);
}

TEST(WaveRadii, FadeReachLadder) {
  using tesk_map::overlay::fade_reach_km;
  EXPECT_EQ(fade_reach_km(5.0), 1600.0);
  EXPECT_EQ(fade_reach_km(5.01), 2100.0);
  EXPECT_EQ(fade_reach_km(2.0), 200.0);
  EXPECT_EQ(fade_reach_km(8.5), 7500.0);
  EXPECT_EQ(fade_reach_km(NAN), 7500.0);
}

TEST(WaveOverlay, FlatCircleRadiiFollowTheTravelEngine) {
  const auto e = engine();
  const auto r = quake(135.0, 35.0, 7.0);
  for (double t : {20.0, 60.0, 120.0}) {
    Canvas c;
    const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 5.0);
    tesk_map::overlay::paint_wave_overlay(c.list(), view, &r, &e, nullptr, true, t, true);
    const double m_per_px = 2 * tesk_map::kPi * 6371000.0 * std::cos(35.0 * tesk_map::kDegToRad) /
                            (256.0 * std::exp2(5.0));
    const double p_px = e.surface_distance_for_elapsed(false, 10.0, t) * 1000.0 / m_per_px;
    const double s_px = e.surface_distance_for_elapsed(true, 10.0, t) * 1000.0 / m_per_px;
    const ImVec2 centre = kRect.GetCenter();
    // Focused, early on: P opaque white (fade 1 - a little), S in the level's colour.
    const double fade = 0.65 + 0.35 * (1.0 - e.surface_distance_for_elapsed(true, 10.0, t) / 4200.0);
    const ImU32 p_col = IM_COL32(255, 255, 255, static_cast<int>(255.0 * fade));
    const auto rgb = tesk_core::palette::color_for(r.intensity_kind, r.level);
    const ImU32 s_col = IM_COL32(rgb.r, rgb.g, rgb.b, static_cast<int>(255.0 * fade));
    EXPECT_NEAR(c.mean_radius(centre, p_col), p_px, 1.0) << t;
    EXPECT_NEAR(c.mean_radius(centre, s_col), s_px, 1.0) << t;
  }
}

TEST(WaveOverlay, StartOfTheWaveAndTheEndOfTheFade) {
  const auto e = engine();
  auto r = quake(135.0, 35.0, 6.0);
  {
    Canvas c;
    const ViewCtx flat = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 8.0);
    tesk_map::overlay::paint_wave_overlay(c.list(), flat, &r, &e, nullptr, true, 0.0, false);
    // A 3-point P ring, no S ring, and no marker in the blink's off half.
    EXPECT_NEAR(c.mean_radius(kRect.GetCenter(), IM_COL32_WHITE), 3.0, 1.0);
    EXPECT_GT(c.count(IM_COL32_WHITE), 0);
  }
  {
    Canvas c;
    const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, kRect, 135.0, 35.0, 8.0);
    tesk_map::overlay::paint_wave_overlay(c.list(), globe, &r, &e, nullptr, true, 0.0, false);
    EXPECT_EQ(c.size(), 0);
  }
  {
    // Magnitude 5: S has passed 1600 km, only the marker remains.
    r.magnitude = 5.0;
    Canvas c;
    const ViewCtx flat = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 3.0);
    tesk_map::overlay::paint_wave_overlay(c.list(), flat, &r, &e, nullptr, false, 600.0, true);
    EXPECT_GT(c.count(tesk_map::overlay::kMarkerRed), 0);
    for (const ImDrawVert& v : c.list().VtxBuffer) {
      EXPECT_LT(std::hypot(v.pos.x - 640.0f, v.pos.y - 360.0f), 20.0f);  // the cross only
    }
  }
}

TEST(WaveOverlay, GlobeRingsAreSplitPolylines) {
  const auto e = engine();
  const auto r = quake(135.0, 35.0, 8.0);
  Canvas c;
  const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, kRect, 135.0, 35.0, 4.0);
  tesk_map::overlay::paint_wave_overlay(c.list(), globe, &r, &e, nullptr, false, 500.0, false);
  EXPECT_GT(c.size(), 0);
  // Every drawn point of the S ring lies on the globe's visible disk.
  const ImVec2 centre = kRect.GetCenter();
  const auto rgb = tesk_core::palette::color_for(r.intensity_kind, r.level);
  for (const ImDrawVert& v : c.list().VtxBuffer) {
    if ((v.col & 0x00FFFFFF) != IM_COL32(rgb.r, rgb.g, rgb.b, 0)) continue;
    EXPECT_LE(std::hypot(v.pos.x - centre.x, v.pos.y - centre.y), globe.camera->disk_radius_px + 5.0);
  }
}

TEST(WaveOverlay, UnplaceableReportsDrawNothing) {
  for (auto [lon, lat] : {std::pair{0.0, 0.0}, {NAN, 35.0}, {135.0, INFINITY}}) {
    Canvas c;
    const auto r = quake(lon, lat);
    const ViewCtx flat = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 5.0);
    tesk_map::overlay::paint_wave_overlay(c.list(), flat, &r, nullptr, nullptr, true, 30.0, true);
    tesk_map::overlay::paint_eew_markers(c.list(), flat, std::span(&r, 1), {}, std::nullopt, nullptr, true);
    tesk_map::overlay::paint_marker_only(c.list(), flat, r, nullptr);
    EXPECT_EQ(c.size(), 0) << lon << "," << lat;
  }
}

// The numbers the main window gives two and four live quakes' markers.
constexpr std::array<std::size_t, 2> kTwoNumbers{1, 2};
constexpr std::array<std::size_t, 4> kFourNumbers{1, 2, 3, 4};

TEST(EewMarkers, NumbersBlinkAndMargin) {
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  const std::vector<tesk_core::EewReport> one = {quake(135.0, 35.0)};
  std::vector<tesk_core::EewReport> two = {quake(135.0, 35.0), quake(136.0, 36.0)};
  two[1].event_id = "other";
  two[1].event_ref = 2;
  {
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, one, {}, std::nullopt, nullptr, true);
    EXPECT_EQ(c.text_vertices(), 0);
    EXPECT_GT(c.count(tesk_map::overlay::kMarkerRed), 0);
  }
  {
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, two, kTwoNumbers, std::nullopt, nullptr, true);
    EXPECT_EQ(c.text_vertices(), 2 * 4);  // "1" and "2"
  }
  {
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, two, kTwoNumbers, std::nullopt, nullptr, false);
    EXPECT_EQ(c.size(), 0);
  }
  {
    // The focused one carries its label.
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, one, {},
                                         tesk_map::overlay::FocusKey{1},
                                         nullptr, true);
    EXPECT_GT(c.text_vertices(), 0);
  }
  // The focus is a quake, not a feed's id: the header's report from one feed
  // marks the stored report another feed brought; a stand-in the store never
  // took (a station's, a record's) marks none.
  for (const auto& [ref, labelled] : {std::pair{tesk_core::EventRef{1}, true}, {tesk_core::kNoEventRef, false}}) {
    std::vector<tesk_core::EewReport> other_feed = one;
    other_feed[0].source = "jma-eew";
    other_feed[0].event_id = "jma:1767225600";
    other_feed[0].event_ref = ref;
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, other_feed, {}, tesk_map::overlay::FocusKey{ref}, nullptr, true);
    EXPECT_EQ(c.text_vertices() > 0, labelled) << ref;
  }
  // 28 points outside is still drawn, 28.01 is not.
  const double px_per_deg = tesk_map::projection::world_size(6.0) / 360.0;
  for (auto [out, drawn] : {std::pair{28.0, true}, {28.01, false}}) {
    const double lon = 135.0 + (640.0 + out) / px_per_deg;
    const std::vector<tesk_core::EewReport> edge = {quake(lon, 35.0)};
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, edge, {}, std::nullopt, nullptr, true);
    EXPECT_EQ(c.size() > 0, drawn) << out;
  }
}

// An assumed epicentre's magnitude is the feeds' placeholder (JMA sends 1.0):
// the focused warning's label says it is under investigation.
TEST(EewMarkers, AnAssumedEpicentreIsLabelledWithoutItsPlaceholderMagnitude) {
  struct Told final : tesk_map::overlay::GlyphSink {
    void need(std::string_view utf8) override { texts.emplace_back(utf8); }
    std::vector<std::string> texts;
  };
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  std::vector<tesk_core::EewReport> one = {quake(135.0, 35.0, 1.0)};
  one[0].place = "千葉県北西部";
  one[0].is_assumption = true;
  Told assumed;
  {
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, one, {},
                                         tesk_map::overlay::FocusKey{1}, nullptr,
                                         true, tesk_map::overlay::LabelInk{IM_COL32_WHITE, 0, &assumed});
  }
  EXPECT_EQ(assumed.texts, std::vector<std::string>{"调查中 千葉県北西部"});
  one[0].is_assumption = false;
  Told measured;
  {
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, one, {},
                                         tesk_map::overlay::FocusKey{1}, nullptr,
                                         true, tesk_map::overlay::LabelInk{IM_COL32_WHITE, 0, &measured});
  }
  EXPECT_EQ(measured.texts, std::vector<std::string>{"M1.0 千葉県北西部"});
}

// The list number beside an epicentre and the focused warning's label read
// apart: their line boxes do not meet, and neither covers the marker (the
// 26-point cross). What is painted lies inside the boxes.
TEST(EewMarkers, ListNumberClearsTheLabel) {
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  const ImVec2 at(640.0f, 360.0f);  // where (135, 35) lands
  const ImRect cross(ImVec2(at.x - 13.0f, at.y - 13.0f), ImVec2(at.x + 13.0f, at.y + 13.0f));
  Canvas c;  // a frame, whose font measures the texts
  for (const char* number : {"2", "12"}) {
    for (const char* label : {"M7.0 千葉県北西部", "M0.0 —", "M9.1 Off the coast"}) {
      const ImRect n = tesk_map::overlay::eew_number_box(at, number);
      const ImRect l = tesk_map::overlay::eew_label_box(at, label);
      EXPECT_FALSE(n.Overlaps(l)) << number << " / " << label << ": number top " << n.Min.y << ", label bottom "
                                  << l.Max.y;
      EXPECT_FALSE(n.Overlaps(cross)) << number;
      EXPECT_FALSE(l.Overlaps(cross)) << label;
      EXPECT_GT(n.GetHeight(), 0.0f);
      EXPECT_GT(l.GetWidth(), n.GetWidth());
    }
  }

  // Painted: the number of the second (focused) warning and its label, the
  // first warning off screen; a text colour of their own picks their glyphs.
  std::vector<tesk_core::EewReport> two = {quake(100.0, 35.0, 7.0), quake(135.0, 35.0, 7.0)};
  two[0].event_id = "first";
  two[0].event_ref = 2;
  two[1].place = "千葉県北西部";
  const tesk_map::overlay::LabelInk ink{IM_COL32(1, 2, 3, 255), 0, nullptr};
  tesk_map::overlay::paint_eew_markers(c.list(), view, two, kTwoNumbers,
                                       tesk_map::overlay::FocusKey{1},
                                       nullptr, true, ink);
  const ImRect n = tesk_map::overlay::eew_number_box(at, "2");
  const ImRect l = tesk_map::overlay::eew_label_box(at, "M7.0 千葉県北西部");
  int in_number = 0;
  int in_label = 0;
  for (const ImDrawVert& v : c.list().VtxBuffer) {
    if (v.col != ink.text) continue;
    // Glyph quads may reach a pixel past the line box.
    const auto grown = [](ImRect r) {
      r.Expand(1.0f);
      return r;
    };
    const bool a = grown(n).Contains(v.pos);
    const bool b = grown(l).Contains(v.pos);
    EXPECT_TRUE(a != b) << "glyph vertex at " << v.pos.x << "," << v.pos.y;
    in_number += a ? 1 : 0;
    in_label += b ? 1 : 0;
  }
  EXPECT_EQ(in_number, 4);  // one glyph
  EXPECT_GT(in_label, 4);
}

// One quake off Sichuan reported by the provincial network, CENC and
// GlobalQuake, a few kilometres apart, with an unrelated quake far off. At
// every zoom, flat and on the globe, each number is shown once, no label
// covers another label or a marker's cross, and the solutions that meet on
// screen share a label naming them; zoomed in far enough each has its own.
TEST(EewMarkers, OneQuakesSolutionsKeepTheirNumbersReadable) {
  std::vector<tesk_core::EewReport> reports = {quake(102.90, 30.30), quake(102.93, 30.32), quake(102.86, 30.27),
                                               quake(110.90, 30.30)};
  const char* sources[] = {"cea-pr:四川", "cenc", "globalquake", "cwa"};
  for (std::size_t i = 0; i < reports.size(); ++i) reports[i].source = sources[i];
  Canvas c;  // a frame, whose font measures the numbers
  struct Case {
    ProjectionMode projection;
    double zoom;
    std::vector<std::string> texts;  // sorted; the far quake only where it is in view
  };
  const Case cases[] = {
      {ProjectionMode::Flat, 4.0, {"1·2·3", "4"}},   {ProjectionMode::Flat, 7.0, {"1·2·3"}},
      {ProjectionMode::Flat, 9.0, {"1·2·3"}},        {ProjectionMode::Flat, 12.0, {"1", "2", "3"}},
      {ProjectionMode::Globe, 7.0, {"1·2·3", "4"}}, {ProjectionMode::Globe, 12.0, {"1·2·3"}},
  };
  for (const Case& k : cases) {
    const std::string at = fmt::format("{} zoom {}", k.projection == ProjectionMode::Globe ? "globe" : "flat", k.zoom);
    const ViewCtx view = ViewCtx::make(k.projection, kRect, 102.9, 30.3, k.zoom);
    std::vector<ImRect> crosses;
    for (const auto& r : reports) {
      const auto p = view.project(r.lon, r.lat);
      if (!p || !kRect.Contains(*p)) continue;
      crosses.emplace_back(ImVec2(p->x - 13.0f, p->y - 13.0f), ImVec2(p->x + 13.0f, p->y + 13.0f));
    }
    const auto labels = tesk_map::overlay::eew_number_labels(view, reports, kFourNumbers);
    std::vector<std::string> texts;
    for (const auto& l : labels) texts.push_back(l.text);
    std::ranges::sort(texts);
    EXPECT_EQ(texts, k.texts) << at;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = i + 1; j < labels.size(); ++j) {
        EXPECT_FALSE(labels[i].box.Overlaps(labels[j].box)) << at << ": " << labels[i].text << " / " << labels[j].text;
      }
      for (const ImRect& cross : crosses) {
        EXPECT_FALSE(labels[i].box.Overlaps(cross)) << at << ": " << labels[i].text << " on a marker";
      }
    }
  }

  // A report without a number has none beside it; the numbers are the
  // ones given, whatever the list order, a number given twice is named once,
  // and a report off screen takes its number with it.
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 102.9, 30.3, 4.0);
  struct Given {
    std::vector<std::size_t> numbers;
    std::vector<std::string> texts;
  };
  std::vector<tesk_core::EewReport> with_unseen = {quake(-60.0, -30.0), reports[0], reports[1], reports[3]};
  for (const Given& g : {Given{{0, 0, 0, 0}, {}}, Given{{1, 0, 0, 0}, {}}, Given{{1, 2, 3, 4}, {"2·3", "4"}},
                         Given{{1, 3, 2, 4}, {"2·3", "4"}}, Given{{5, 6, 6}, {"6"}}, Given{{4, 2, 2, 1}, {"1", "2"}},
                         Given{{}, {}}}) {
    std::vector<std::string> texts;
    for (const auto& l : tesk_map::overlay::eew_number_labels(view, with_unseen, g.numbers)) texts.push_back(l.text);
    std::ranges::sort(texts);
    EXPECT_EQ(texts, g.texts) << fmt::format("{}", fmt::join(g.numbers, ","));
  }
}

// The focused warning's label and the list numbers: white on the dark map,
// dark with a light halo on a light one.
TEST(EewMarkers, LabelsTakeTheInkOfTheMap) {
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  std::vector<tesk_core::EewReport> two = {quake(135.0, 35.0), quake(136.0, 36.0)};
  two[1].event_id = "other";
  two[1].event_ref = 2;
  const tesk_map::overlay::FocusKey focus{1};
  for (const tesk_map::Rgba bg : {tesk_map::Rgba{32, 33, 36, 255}, tesk_map::Rgba{200, 216, 232, 255}}) {
    const auto ink = tesk_map::overlay::label_ink(bg);
    Canvas c;
    tesk_map::overlay::paint_eew_markers(c.list(), view, two, kTwoNumbers, focus, nullptr, true, ink);
    EXPECT_GT(c.count(ink.text), 0) << int(bg.r);
    if (tesk_map::is_light_ground(bg)) {
      EXPECT_NE(ink.text, IM_COL32_WHITE);
      EXPECT_EQ(c.count(IM_COL32_WHITE), 0);
      // Four halo copies around each text.
      EXPECT_EQ(c.count(ink.halo), 4 * c.count(ink.text));
    } else {
      EXPECT_EQ(ink.text, IM_COL32_WHITE);
    }
  }
}

TEST(Blink, Phase) {
  using tesk_map::overlay::blink_phase;
  const std::vector<tesk_core::EewReport> real = {quake(135.0, 35.0)};
  auto pseudo = real;
  pseudo[0].event_id = "station:abc";
  EXPECT_TRUE(blink_phase(real, 0));
  EXPECT_TRUE(blink_phase(pseudo, 1'700'000'000'500));
  EXPECT_TRUE(blink_phase({}, 1'700'000'000'500));
  EXPECT_TRUE(blink_phase(real, 1'700'000'000'000));
  EXPECT_TRUE(blink_phase(real, 1'700'000'000'499));
  EXPECT_FALSE(blink_phase(real, 1'700'000'000'500));
  EXPECT_TRUE(blink_phase(real, 1'700'000'001'000));
}

TEST(Records, SizeSkipsAndHighlight) {
  using tesk_map::overlay::record_marker_size;
  EXPECT_FLOAT_EQ(record_marker_size(3.0, true), (3.0f * 3.2f + 12.0f) * 1.12f);
  EXPECT_FLOAT_EQ(record_marker_size(0.0, false), 14.0f);
  EXPECT_FLOAT_EQ(record_marker_size(20.0, false), 42.0f);
  EXPECT_FLOAT_EQ(record_marker_size(NAN, false), 14.0f);

  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  std::vector<tesk_core::EqRecord> recs(3);
  recs[0].place = "A";
  recs[0].lon = 135.0;
  recs[0].lat = 35.0;
  recs[1].place = "B";  // at 0/0: no position
  recs[2].place = "C";
  recs[2].lon = 135.5;
  recs[2].lat = 35.5;
  recs[2].hypocenter_unknown = true;
  Canvas c;
  tesk_map::overlay::paint_records(c.list(), view, recs, std::string_view("A"), nullptr);
  EXPECT_GT(c.count(tesk_map::overlay::kMarkerRed), 0);
  // Only A is drawn, focused: its outline is opaque white.
  EXPECT_GT(c.count(IM_COL32_WHITE), 0);
  EXPECT_EQ(c.count(IM_COL32(255, 255, 255, 160)), 0);
}

TEST(Home, GeometricFallbackAndMargin) {
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 135.0, 35.0, 6.0);
  {
    Canvas c;
    tesk_map::overlay::paint_home(c.list(), view, nullptr, 135.0, 35.0);
    EXPECT_GT(c.count(tesk_map::overlay::kHomeGreen), 0);
  }
  {
    Canvas c;
    tesk_map::overlay::paint_home(c.list(), view, nullptr, 160.0, 35.0);
    EXPECT_EQ(c.size(), 0);
  }
}

TEST(Drawing, StrokesAndSegments) {
  {
    Canvas c;
    const std::vector<std::vector<ImVec2>> runs = {{{1, 1}}, {{1, 1}, {5, 5}}};
    tesk_map::overlay::stroke_polyline(c.list(), runs, Stroke{0.0f, IM_COL32_WHITE});
    tesk_map::overlay::stroke_polyline(c.list(), runs, Stroke{2.0f, IM_COL32(255, 255, 255, 0)});
    EXPECT_EQ(c.size(), 0);
    tesk_map::overlay::stroke_polyline(c.list(), runs, Stroke{2.0f, IM_COL32_WHITE});
    EXPECT_GT(c.size(), 0);
  }
  {
    // 170E to 170W goes across the antimeridian: every point stays near the
    // centre rather than crossing the world.
    Canvas c;
    const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, kRect, 180.0, 0.0, 3.0);
    tesk_map::overlay::paint_geodesic_segment(c.list(), view, Stroke{2.0f, IM_COL32_WHITE}, 170.0,
                                              0.0, -170.0, 0.0);
    ASSERT_GT(c.size(), 0);
    const double px_per_deg = tesk_map::projection::world_size(3.0) / 360.0;
    for (const ImDrawVert& v : c.list().VtxBuffer) {
      EXPECT_LE(std::fabs(v.pos.x - 640.0f), 10.0 * px_per_deg + 3.0);
    }
  }
}

}  // namespace
