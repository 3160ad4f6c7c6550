// Rebuilding the font atlas between frames (a new character arrived), as the
// window loop does: every noted glyph rasterised into a fresh atlas and
// converted for the upload. Wall time per rebuild, for the window before
// the settings window first opened, while it is open (its eight small sizes
// rasterised too) and after it was closed again.
//
// Target: a rebuild after the settings window closed costs what one did
// before it first opened (≈15 ms in the window's log).
//
// And the first build, which the first frame waits for: a fresh book of the
// window's own texts, every glyph looked at for the first time.

#include "tesk_ui/fonts.hpp"
#include "tesk_ui/window_texts.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <iterator>
#include <memory>

namespace {

enum class Settings : std::int64_t { NeverOpened, Open, Closed };

void BM_AtlasRebuild(benchmark::State& state) {
  tesk_ui::fonts::FontBook book(tesk_ui::main_window_texts());
  // What a busy afternoon's feeds add.
  book.need("石川県能登地方 四川省甘孜州泸定县 台湾花莲县海域 観測点 桜島 降灰予報（定時） 噴火警報（火口周辺）");
  book.need("津波警報 北海道太平洋沿岸東部、岩手県、宮城県 强台风");
  const auto settings = static_cast<Settings>(state.range(0));
  // The atlas in use stays until the next one is built, as in the window:
  // the book's fonts of the last build live in it.
  auto live = std::make_unique<ImFontAtlas>();
  if (settings != Settings::NeverOpened) {
    book.begin_frame();
    for (const float px : tesk_ui::fonts::kSmallSizesPx) book.need_size(px);
    if (!book.build(*live)) state.SkipWithError("font atlas");
  }
  if (settings == Settings::Closed) {
    book.begin_frame();  // a frame without the window
    book.begin_frame();
  }
  int fonts = 0;
  int height = 0;
  for (auto _ : state) {
    auto next = std::make_unique<ImFontAtlas>();
    if (!book.build(*next)) state.SkipWithError("font atlas");
    unsigned char* px = nullptr;
    int w = 0;
    next->GetTexDataAsRGBA32(&px, &w, &height);
    benchmark::DoNotOptimize(px);
    fonts = next->Fonts.Size;
    live = std::move(next);
  }
  state.counters["fonts"] = fonts;
  state.counters["glyphs"] = static_cast<double>(book.glyphs().size());
  state.counters["height"] = height;
}
BENCHMARK(BM_AtlasRebuild)
    ->Arg(static_cast<std::int64_t>(Settings::NeverOpened))
    ->Arg(static_cast<std::int64_t>(Settings::Open))
    ->Arg(static_cast<std::int64_t>(Settings::Closed))
    ->ArgName("settings")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FirstBuild(benchmark::State& state) {
  int height = 0;
  std::size_t glyphs = 0;
  for (auto _ : state) {
    tesk_ui::fonts::FontBook book(tesk_ui::main_window_texts());
    ImFontAtlas atlas;
    if (!book.build(atlas)) state.SkipWithError("font atlas");
    unsigned char* px = nullptr;
    int w = 0;
    atlas.GetTexDataAsRGBA32(&px, &w, &height);
    benchmark::DoNotOptimize(px);
    glyphs = book.glyphs().size();
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  state.counters["height"] = height;
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
