/*
 * Checks the path from SVG text to map textures: rasterizing to pixels, the built-in documents,
 * and a loader that creates named textures once. The loader tests pass `ensure` a sink that
 * records or refuses creations, and read the warnings back through a capture installed as spdlog's
 * default logger. That logger is process-wide state, so a capture must exist before the `ensure`
 * call it observes and puts the old logger back when it goes.
 */
#include "tesk_map/marker_icons.hpp"

#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include "support/fake_layers.hpp"

namespace {

using tesk_map::marker_icons::rasterize_svg;

std::string doc(double w, double h) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
         std::to_string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#ff0000\" "
         "fill-opacity=\"0.5\"/></svg>";
}

// Sides below 1 count as 1.
TEST(RasterizeSvg, LongerSideIs128) {
  struct Case {
    double w, h;
    int want_w, want_h;
  };
  // The longer side becomes 128 and the other is scaled and rounded: 1589 * 128 / 1600 = 127.12
  // gives 127, while 636.54 * 128 / 636.61 = 127.99 gives 128, which truncation would miss. 2 *
  // 128 / 1000 = 0.26 is raised to 1, so no image has an empty side.
  const Case cases[] = {{600, 600, 128, 128}, {1600, 1589, 128, 127}, {636.61, 636.54, 128, 128},
                        {64, 64, 128, 128}, {1000, 2, 128, 1}, {0.5, 0.25, 128, 128}};
  for (const auto& c : cases) {
    const auto img = rasterize_svg(doc(c.w, c.h));
    ASSERT_TRUE(img) << c.w << "x" << c.h;
    EXPECT_EQ(img->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(img->height, c.want_h) << c.w << "x" << c.h;
    ASSERT_EQ(img->rgba.size(), static_cast<std::size_t>(img->width * img->height * 4));
  }
  EXPECT_FALSE(rasterize_svg("not svg at all"));
  EXPECT_FALSE(rasterize_svg(""));
}

TEST(RasterizeSvg, PixelsAreStraightAlpha) {
  const auto img = rasterize_svg(doc(100, 100));
  ASSERT_TRUE(img);
  // Half-transparent red stays full red with half alpha, not darkened.
  EXPECT_EQ(img->rgba[0], 255);
  EXPECT_EQ(img->rgba[1], 0);
  // Half of 255 is 127.5, so the tolerance accepts either rounding.
  EXPECT_NEAR(img->rgba[3], 128, 1);
}

TEST(BuiltInDocuments, AllRenderAtTheirSizes) {
  using namespace tesk_map::marker_icons;
  for (auto svg : {marker_cross_svg(), marker_red_svg(), marker_green_svg()}) {
    const auto img = rasterize_svg(svg);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 128);
    EXPECT_EQ(img->height, 128);
  }
  for (std::uint8_t level = 0; level <= 9; ++level) {
    ASSERT_FALSE(shindo_badge_svg(level).empty()) << int(level);
    EXPECT_TRUE(rasterize_svg(shindo_badge_svg(level))) << int(level);
  }
  // One past each valid range gives an empty document rather than a clamped level; csis has no
  // level 0, unlike shindo.
  EXPECT_TRUE(shindo_badge_svg(10).empty());
  EXPECT_TRUE(csis_badge_svg(0).empty());
  EXPECT_TRUE(csis_badge_svg(13).empty());
  for (std::uint8_t level = 1; level <= 12; ++level) {
    ASSERT_FALSE(csis_badge_svg(level).empty()) << int(level);
    EXPECT_TRUE(rasterize_svg(csis_badge_svg(level))) << int(level);
  }
  // Text is drawn as outlines: no document depends on the machine's fonts.
  for (std::uint8_t level = 0; level <= 12; ++level) {
    // Levels outside a badge's range give an empty view, where the search finds nothing, so one
    // loop can serve both ranges.
    EXPECT_EQ(shindo_badge_svg(level).find("<text"), std::string_view::npos);
    EXPECT_EQ(csis_badge_svg(level).find("<text"), std::string_view::npos);
  }
}

class CapturedLog {
 public:
  // The ring keeps the newest 64 lines, so counts hold only while a test logs no more than that.
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    old_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(old_); }
  std::size_t lines() const { return sink_->last_formatted().size(); }
  int count(std::string_view text) const {
    int n = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const auto& line : sink_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

TEST(MarkerIcons, EnsureLoadsOnceWithNamesAndFreesOnDrop) {
  CapturedLog log;
  // Declared outside the inner scope so that `live` can still be read after the icons are
  // destroyed.
  auto sink = std::make_shared<tesk_map::test::FakeTextureSink>();
  {
    tesk_map::marker_icons::MarkerIcons icons;
    icons.ensure(sink);
    ASSERT_TRUE(icons.cross && icons.red && icons.green);
    EXPECT_EQ(icons.shindo_inst.size(), 10u);
    EXPECT_EQ(icons.csis_inst.size(), 12u);
    EXPECT_TRUE(icons.shindo_inst.contains(0));
    EXPECT_FALSE(icons.csis_inst.contains(0));
    // 3 markers + 10 shindo + 12 csis = 25, created in that order: indices 0 to 2, 3 to 12 and 13
    // to 24.
    EXPECT_EQ(sink->created.size(), 25u);
    EXPECT_EQ(sink->created[0].name, "quorvel/marker_cross");
    EXPECT_EQ(sink->created[2].name, "quorvel/marker_green");
    EXPECT_EQ(sink->created[3].name, "quorvel/map_shindo_inst/0");
    EXPECT_EQ(sink->created[24].name, "quorvel/map_csis_inst/12");
    EXPECT_EQ(icons.cross->width(), 128);
    icons.ensure(sink);
    EXPECT_EQ(sink->created.size(), 25u);
    EXPECT_EQ(log.lines(), 0u);  // all present: no warning
    EXPECT_EQ(sink->live, 25);
  }
  EXPECT_EQ(sink->live, 0);
}

// A renderer that refuses one badge and every marker.
class PickySink final : public tesk_map::marker_icons::TextureSink {
 public:
  std::optional<ImTextureID> create(std::string_view name, int, int,
                                    std::span<const std::uint8_t>) override {
    // Refused requests count too, so a retry of a failed texture would show up in `calls`.
    ++calls;
    if (name.starts_with("quorvel/marker_") || name == "quorvel/map_shindo_inst/3") {
      return std::nullopt;
    }
    // `calls` is already at least 1 here, so the handle is never zero.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(calls));
  }
  void destroy(ImTextureID) override {}
  int calls = 0;
};

TEST(MarkerIcons, MissingTexturesWarnOnceAndAreNotRetried) {
  CapturedLog log;
  auto sink = std::make_shared<PickySink>();
  tesk_map::marker_icons::MarkerIcons icons;
  icons.ensure(sink);
  EXPECT_FALSE(icons.cross);
  EXPECT_EQ(icons.shindo_inst.size(), 9u);
  EXPECT_EQ(icons.csis_inst.size(), 12u);
  // Three refused markers share a single warning; the one refused badge adds the second line
  // counted at the end.
  EXPECT_EQ(log.count("部分地图标记 SVG 未能栅格化，将使用几何回退"), 1);
  EXPECT_EQ(log.count("测站 shindo_inst 未全部加载，有感点将回退色点"), 1);
  EXPECT_EQ(log.count("测站 csis_inst 未全部加载"), 0);
  const int calls = sink->calls;
  icons.ensure(sink);
  EXPECT_EQ(sink->calls, calls);
  EXPECT_EQ(log.lines(), 2u);
}

}  // namespace
