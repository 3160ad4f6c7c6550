#include "tesk_ui/fonts.hpp"

#include "tesk_util/text.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Both symbols come from assets/embedded.S (.incbin of the font file).
extern "C" const unsigned char tesk_ui_cjk_font_start[];
extern "C" const unsigned char tesk_ui_cjk_font_end[];
extern "C" const unsigned char tesk_ui_mono_font_start[];
extern "C" const unsigned char tesk_ui_mono_font_end[];
extern "C" const unsigned char tesk_ui_symbol_font_start[];
extern "C" const unsigned char tesk_ui_symbol_font_end[];

namespace tesk_ui::fonts {

namespace {

struct Block {
  char32_t first;
  char32_t last;
};

// What almost every screen shows; everything else is added on demand.
constexpr Block kStartBlocks[] = {
    {0x0020, 0x007E},  // ASCII
    {0x00A0, 0x00FF},  // Latin-1: °, ·, ×
    {0x2000, 0x206F},  // general punctuation: —, …, ‰
    {0x3000, 0x303F},  // CJK punctuation: 、。「」【】
    {0x3040, 0x30FF},  // hiragana and katakana
    {0xFF00, 0xFFEF},  // full-width forms: ：（），
    {0xFFFD, 0xFFFD},  // the replacement character, shown for invalid text
};

// The monospace font draws times and numbers only.
constexpr ImWchar kMonoRanges[] = {0x0020, 0x007E, 0};

// The Roman numerals, the Chinese intensity scale's levels: all from the
// symbol font, so that Ⅳ beside Ⅴ (which the CJK font draws empty) reads as
// one scale, as on the badges.
constexpr Block kSymbolFontBlock = {0x2160, 0x217F};

// Inclusive [first, last] pairs of the set bits, in ascending order, then 0.
std::vector<ImWchar> ranges_of(const std::bitset<0x10000>& bits) {
  std::vector<ImWchar> out;
  std::size_t cp = 1;  // 0 ends the list, so it can never be a glyph
  while (cp < bits.size()) {
    if (!bits.test(cp)) {
      ++cp;
      continue;
    }
    const std::size_t first = cp;
    while (cp + 1 < bits.size() && bits.test(cp + 1)) ++cp;
    out.push_back(static_cast<ImWchar>(first));
    out.push_back(static_cast<ImWchar>(cp));
    ++cp;
  }
  out.push_back(0);
  return out;
}

// One font file opened by FreeType to look at its outlines, without a size:
// far cheaper than rasterising, and the same answer for every size.
class OutlineReader {
 public:
  OutlineReader(FT_Library lib, std::span<const unsigned char> data) {
    if (lib != nullptr && !data.empty() &&
        FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face_) != 0) {
      face_ = nullptr;
    }
  }
  ~OutlineReader() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  OutlineReader(const OutlineReader&) = delete;
  OutlineReader& operator=(const OutlineReader&) = delete;

  bool ok() const { return face_ != nullptr; }

  // The font maps `cp` to a glyph whose outline has contours to fill.
  bool has_ink(char32_t cp) const {
    if (face_ == nullptr) return false;
    const FT_UInt index = FT_Get_Char_Index(face_, cp);
    if (index == 0) return false;
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    const FT_GlyphSlot slot = face_->glyph;
    return slot->format != FT_GLYPH_FORMAT_OUTLINE || (slot->outline.n_contours > 0 && slot->outline.n_points > 0);
  }

 private:
  FT_Face face_ = nullptr;
};

// The toolkit copies font data it is told it does not own (on every build,
// and as much resident memory). Handing the data over as owned stores the
// pointer as it is; the caller takes the flag back before anything could
// free the program's own bytes.
ImFont* add_embedded_font(ImFontAtlas& atlas, std::span<const unsigned char> data, std::string_view name, float px,
                          const ImWchar* ranges, bool merge = false) {
  ImFontConfig cfg;
  cfg.MergeMode = merge;  // into the font added last
  cfg.FontDataOwnedByAtlas = true;
  cfg.FontNo = 0;  // the proportional face of a collection
  cfg.OversampleH = 1;
  cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  const std::string n(name);
  n.copy(cfg.Name, sizeof(cfg.Name) - 1);
  // The toolkit takes a mutable pointer but only reads the data.
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), px, &cfg,
                                    ranges);
}

}  // namespace

std::span<const unsigned char> cjk_fallback_font() {
  return {tesk_ui_cjk_font_start, static_cast<std::size_t>(tesk_ui_cjk_font_end - tesk_ui_cjk_font_start)};
}

std::span<const unsigned char> mono_latin_font() {
  return {tesk_ui_mono_font_start, static_cast<std::size_t>(tesk_ui_mono_font_end - tesk_ui_mono_font_start)};
}

std::span<const unsigned char> symbol_font() {
  return {tesk_ui_symbol_font_start, static_cast<std::size_t>(tesk_ui_symbol_font_end - tesk_ui_symbol_font_start)};
}

GlyphSet::GlyphSet() {
  for (const Block& b : kStartBlocks) {
    for (char32_t cp = b.first; cp <= b.last; ++cp) bits_.set(cp);
  }
}

bool GlyphSet::add(char32_t cp) {
  // Control characters are never drawn as glyphs; beyond the BMP there is no
  // glyph index to give them.
  if (cp < 0x20 || cp >= bits_.size() || bits_.test(cp)) return false;
  bits_.set(cp);
  return true;
}

bool GlyphSet::add(std::string_view utf8) {
  bool added = false;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {  // the common case, without decoding
      ++pos;
      added |= add(static_cast<char32_t>(c));
      continue;
    }
    added |= add(tesk_util::text::decode_next(utf8, pos));
  }
  return added;
}

bool GlyphSet::contains(char32_t cp) const { return cp < bits_.size() && bits_.test(cp); }

std::vector<ImWchar> GlyphSet::ranges() const { return ranges_of(bits_); }

FontBook::FontBook(std::span<const std::string_view> own_texts, std::span<const unsigned char> font) : font_(font) {
  for (std::string_view t : own_texts) glyphs_.add(t);
}

void FontBook::need(std::string_view utf8) {
  if (glyphs_.add(utf8)) dirty_ = true;
}

void FontBook::need_size(float px) {
  if (std::find(std::begin(kSmallSizesPx), std::end(kSmallSizesPx), px) == std::end(kSmallSizesPx)) return;
  drew_small_ = true;
  if (std::find(sizes_.begin(), sizes_.end(), px) != sizes_.end()) return;
  sizes_.push_back(px);
  if (std::find(built_sizes_.begin(), built_sizes_.end(), px) == built_sizes_.end()) dirty_ = true;
}

void FontBook::begin_frame() {
  if (!drew_small_) sizes_.clear();
  drew_small_ = false;
}

ImFont* font_at(float px) {
  ImGuiContext* gui = ImGui::GetCurrentContext();
  if (gui == nullptr) return nullptr;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (ImFont* font : atlas->Fonts) {
    if (font->FontSize == px && font->ConfigData != nullptr && kCjkFallbackFontName == font->ConfigData->Name) {
      return font;
    }
  }
  return ImGui::GetFont();
}

void FontBook::sort_new_glyphs() {
  const std::bitset<0x10000> fresh = glyphs_.bits() & ~sorted_;
  if (fresh.none()) return;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return;  // left as they are; the next build looks again
  {
    const OutlineReader own(lib, font_);
    const OutlineReader symbols(lib, symbol_font());
    if (own.ok() && symbols.ok()) {
      for (std::size_t cp = 0; cp < fresh.size(); ++cp) {
        if (!fresh.test(cp)) continue;
        const auto c = static_cast<char32_t>(cp);
        // A blank stays with the body font, which gives it its width.
        const bool numeral = c >= kSymbolFontBlock.first && c <= kSymbolFontBlock.last;
        if ((numeral || !own.has_ink(c)) && symbols.has_ink(c)) borrowed_.set(cp);
        sorted_.set(cp);
      }
    }
  }
  FT_Done_FreeType(lib);
}

tesk_util::Result<void> FontBook::build(ImFontAtlas& atlas) {
  // The fonts of the last good build stay until this one is complete, unless
  // they live in the atlas about to be cleared.
  if (body_ != nullptr && body_->ContainerAtlas == &atlas) {
    body_ = nullptr;
    mono_ = nullptr;
  }
  atlas.Clear();  // drops the fonts that point at the old ranges
  sort_new_glyphs();
  std::vector<ImWchar> ranges = ranges_of(glyphs_.bits() & ~borrowed_);
  std::vector<ImWchar> borrowed = ranges_of(glyphs_.bits() & borrowed_);
  const bool borrows = borrowed.size() > 1;

  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // Without the power-of-two height a grown atlas costs only the rows it uses.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  const auto data = font_;
  const auto mono_data = mono_latin_font();
  const auto symbol_data = symbol_font();
  // One proportional size: the body font's glyphs, with the borrowed ones
  // merged in (the toolkit merges into the font added last).
  const auto add_proportional = [&](float px) {
    ImFont* font = add_embedded_font(atlas, data, kCjkFallbackFontName, px, ranges.data());
    if (font != nullptr && borrows &&
        add_embedded_font(atlas, symbol_data, kSymbolFontName, px, borrowed.data(), true) == nullptr) {
      return static_cast<ImFont*>(nullptr);
    }
    return font;
  };
  // The body font first: the toolkit's default font is the atlas's first.
  ImFont* body = add_proportional(kBodyFontPx);
  ImFont* mono = add_embedded_font(atlas, mono_data, kMonoFontName, kBodyFontPx, kMonoRanges);
  // The small sizes after both, so that neither the default font nor the
  // monospace one moves. Same glyphs as the body: a text drawn small is one
  // the window draws at body size elsewhere.
  bool sized_ok = true;
  for (const float px : sizes_) sized_ok = sized_ok && add_proportional(px) != nullptr;
  for (ImFontConfig& added : atlas.ConfigData) {
    if (added.FontData == data.data() || added.FontData == mono_data.data() || added.FontData == symbol_data.data()) {
      added.FontDataOwnedByAtlas = false;
    }
  }
  // Noted glyphs stay noted either way: after a failure the next new glyph
  // tries again, rather than every frame.
  dirty_ = false;
  if (body == nullptr || mono == nullptr || !sized_ok || !atlas.Build()) {
    return tesk_util::fail(fmt::format("build the font atlas from {}, {} and {}", kCjkFallbackFontName, kSymbolFontName,
                                       kMonoFontName));
  }
  // A moved vector keeps its buffer, which the atlas points at.
  ranges_ = std::move(ranges);
  borrowed_ranges_ = std::move(borrowed);
  built_sizes_ = sizes_;
  body_ = body;
  mono_ = mono;
  return {};
}

}  // namespace tesk_ui::fonts
