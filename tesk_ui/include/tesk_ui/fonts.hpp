#pragma once
// The window's fonts: the CJK fallback font built into the program and the
// set of glyphs its atlas holds.
//
// The atlas starts small (ASCII, Latin-1, general and CJK punctuation, kana,
// full-width forms and the program's own texts) so the first frame is quick.
// Every text that is drawn is first passed to `FontBook::need`; a codepoint
// not yet in the atlas marks the book for a rebuild, which the window loop
// performs between frames (and it drops the frame that found the gap, so no
// character is ever shown as a box). Lives on the user-interface thread.

#include "tesk_util/error.hpp"

#include <imgui.h>

#include <bitset>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tesk_ui::fonts {

// WenQuanYi Micro Hei (Debian's fonts-wqy-microhei, a TrueType collection
// whose first face is the proportional one): Latin, kana, simplified and
// traditional Chinese. Stored inside the program; the atlas reads it in
// place and never copies it.
std::span<const unsigned char> cjk_fallback_font();
inline constexpr std::string_view kCjkFallbackFontName = "WenQuanYi Micro Hei";

// DejaVu Sans Mono (Debian's fonts-dejavu-core), for times and numbers that
// must not jitter as their digits change; only its printable ASCII is put in
// the atlas. Stored inside the program like the CJK font.
std::span<const unsigned char> mono_latin_font();
inline constexpr std::string_view kMonoFontName = "DejaVu Sans Mono";

// DejaVu Sans (Debian's fonts-dejavu-core), for the characters the CJK font
// lacks or holds without ink (its Roman numerals Ⅴ and Ⅹ, levels of the
// Chinese intensity scale, are empty outlines), and for the whole Roman
// numeral block, so the scale's levels look alike. Merged into every
// proportional size, so a text draws as one run whichever font a character
// comes from. Stored inside the program like the CJK font.
std::span<const unsigned char> symbol_font();
inline constexpr std::string_view kSymbolFontName = "DejaVu Sans";

// Body text size in pixels.
inline constexpr float kBodyFontPx = 18.0F;

// The sizes the settings window sets its small texts in. Scaled down from
// the body size, dense CJK characters smear at these sizes, so each is
// rasterised on its own, with the same glyphs as the body, once something
// asks for it (`FontBook::need_size`): a window that never opens the
// settings never pays for them. Each one costs as much at every rebuild as
// the body font, so they stay only while frames draw with them.
inline constexpr float kSmallSizesPx[] = {10.5F, 11.5F, 12.0F, 13.0F, 13.5F, 14.0F, 15.0F, 16.0F};

// The proportional font of the current toolkit context rasterised at
// exactly `px`, or the context's current font (to be scaled) when the atlas
// holds no such size.
ImFont* font_at(float px);

// Codepoints of the Basic Multilingual Plane; the toolkit's glyph index is
// 16 bits wide, so characters beyond it cannot be in the atlas.
class GlyphSet {
 public:
  // The start set (see the file comment).
  GlyphSet();

  // Adds every codepoint of `utf8` (invalid bytes read as U+FFFD); returns
  // true when one of them was new.
  bool add(std::string_view utf8);
  bool add(char32_t cp);
  bool contains(char32_t cp) const;
  std::size_t size() const { return bits_.count(); }

  // The set as the toolkit's glyph ranges: inclusive [first, last] pairs in
  // ascending order, followed by a 0.
  std::vector<ImWchar> ranges() const;
  const std::bitset<0x10000>& bits() const { return bits_; }

 private:
  std::bitset<0x10000> bits_;
};

class FontBook {
 public:
  // The start set plus `own_texts` (the program's fixed texts), drawn with
  // the font file `font` (the embedded one unless a test gives another),
  // which must outlive the book and every atlas it builds.
  explicit FontBook(std::span<const std::string_view> own_texts = {},
                    std::span<const unsigned char> font = cjk_fallback_font());

  // Notes what `utf8` needs; cheap when every glyph is already there.
  void need(std::string_view utf8);
  // Notes that text is drawn at `px` in this frame: one of `kSmallSizesPx`
  // not yet in the atlas asks for a rebuild that rasterises it; any other
  // size is drawn scaled from the body font.
  void need_size(float px);
  // The small sizes the next build rasterises.
  const std::vector<float>& small_sizes() const { return sizes_; }
  // At the start of every frame. When the frame before drew nothing at a
  // small size (the settings window is closed), the small sizes are left
  // out of the next build; that alone asks for no rebuild, and the atlas
  // keeps them until one is due, so a window reopened before then costs
  // nothing.
  void begin_frame();
  // A glyph was noted that the atlas does not hold yet.
  bool needs_rebuild() const { return dirty_; }

  // Clears `atlas` and fills it with the embedded font for every noted glyph,
  // rasterised by FreeType; the caller uploads the texture afterwards. A
  // glyph the embedded font draws empty, or lacks, comes from the symbol
  // font when that one has ink for it. The font data stays owned by the
  // program. A failed build leaves the book's
  // body font as it was (unless that lived in `atlas`), so a caller that
  // builds into a fresh atlas keeps drawing with the previous one; it does
  // not ask for a rebuild again until another glyph is noted.
  tesk_util::Result<void> build(ImFontAtlas& atlas);

  // The body font of the last good build; null before the first one.
  ImFont* body() const { return body_; }
  // The monospace font of the last build (printable ASCII only); null
  // before the first one.
  ImFont* mono() const { return mono_; }
  const GlyphSet& glyphs() const { return glyphs_; }
  // Whether the last build drew `cp` from the symbol font.
  bool borrowed(char32_t cp) const { return cp < borrowed_.size() && borrowed_.test(cp); }

 private:
  // Decides, once per codepoint, which font draws each noted glyph.
  void sort_new_glyphs();

  GlyphSet glyphs_;
  std::span<const unsigned char> font_;
  // Noted codepoints already looked at, and those the symbol font draws.
  std::bitset<0x10000> sorted_;
  std::bitset<0x10000> borrowed_;
  // The toolkit keeps a pointer to the ranges of every font it holds, so the
  // arrays live here until the next build replaces the fonts.
  std::vector<ImWchar> ranges_;
  std::vector<ImWchar> borrowed_ranges_;
  std::vector<float> sizes_;
  // The small sizes of the last good build.
  std::vector<float> built_sizes_;
  bool drew_small_ = false;  // since the last `begin_frame`
  ImFont* body_ = nullptr;
  ImFont* mono_ = nullptr;
  bool dirty_ = true;
};

}  // namespace tesk_ui::fonts
