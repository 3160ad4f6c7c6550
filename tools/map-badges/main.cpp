// Writes the intensity badges as SVG documents: a rounded square in the
// level's palette colour with the level's text as outlines, so the documents
// render the same on every machine whatever fonts it has.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tesk_core/intensity_kind.hpp"
#include "tesk_core/palette.hpp"

namespace {

// Both paths are absolute, and main stops with status 1 if either font fails to open.
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct Glyph {
  FT_Face face;
  char32_t cp;
};

// Collects one glyph's SVG path data while FreeType walks its outline. The callbacks below get it
// through their user pointer.
struct PathSink {
  std::string d;
  double scale = 1.0;
  double dx = 0.0;
  double dy = 0.0;
  double x(FT_Pos v) const { return v / 64.0 * scale + dx; }
  // Font y grows upwards and SVG y downwards, hence the subtraction.
  double y(FT_Pos v) const { return dy - v / 64.0 * scale; }
};

int move_to(const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  // A new contour closes the one before it. The last contour has no successor, so text_path adds
  // its Z.
  if (!s->d.empty()) s->d += "Z";
  s->d += fmt::format("M{:.1f} {:.1f}", s->x(to->x), s->y(to->y));
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  s->d += fmt::format("L{:.1f} {:.1f}", s->x(to->x), s->y(to->y));
  return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  s->d += fmt::format("Q{:.1f} {:.1f} {:.1f} {:.1f}", s->x(c->x), s->y(c->y), s->x(to->x),
                      s->y(to->y));
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  s->d += fmt::format("C{:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f}", s->x(c1->x), s->y(c1->y),
                      s->x(c2->x), s->y(c2->y), s->x(to->x), s->y(to->y));
  return 0;
}

// The text must hold whole UTF-8 sequences of at most three bytes, since the continuation bytes
// are read without a length check.
std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if ((c >> 5) == 6) {
      out.push_back(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      // For 弱, the bytes E5 BC B1 give 0x5000 | 0xF00 | 0x31 = U+5F31.
      out.push_back(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// The text's outlines fitted into a box of the document, centred.
std::string text_path(FT_Face latin, FT_Face cjk, const std::string& text, double box_w,
                      double box_h, double cx, double cy) {
  struct Placed {
    FT_Face face;
    FT_UInt index;
    FT_Pos pen;
  };
  std::vector<Placed> placed;
  FT_Pos pen = 0;
  // Starts inverted, so the first glyph replaces all four limits.
  FT_BBox box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (char32_t cp : decode(text)) {
    // The face is chosen per character: "5弱" takes its digit from the Latin face and 弱 from the
    // CJK one.
    FT_Face face = cp < 0x80 ? latin : cjk;
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_SCALE);
    FT_BBox g;
    FT_Outline_Get_CBox(&face->glyph->outline, &g);
    // Both faces are loaded unscaled; bring CJK units to the Latin em.
    const double k = static_cast<double>(latin->units_per_EM) / face->units_per_EM;
    box.xMin = std::min<FT_Pos>(box.xMin, pen + static_cast<FT_Pos>(g.xMin * k));
    box.xMax = std::max<FT_Pos>(box.xMax, pen + static_cast<FT_Pos>(g.xMax * k));
    box.yMin = std::min<FT_Pos>(box.yMin, static_cast<FT_Pos>(g.yMin * k));
    box.yMax = std::max<FT_Pos>(box.yMax, static_cast<FT_Pos>(g.yMax * k));
    placed.push_back({face, index, pen});
    // The pen stays in Latin font units, whichever face supplied the glyph.
    pen += static_cast<FT_Pos>(face->glyph->metrics.horiAdvance * k);
  }
  const double w = static_cast<double>(box.xMax - box.xMin);
  const double h = static_cast<double>(box.yMax - box.yMin);
  // The tighter ratio wins, so the text keeps its proportions. Text 1000 by 1500 units in a 1056
  // by 896 box gets min(1.056, 0.597), so the height decides. The text needs some outline, as both
  // extents are divisors.
  const double scale = std::min(box_w / w, box_h / h);
  std::string d;
  FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  for (const Placed& p : placed) {
    // A face holds one glyph at a time, so the measuring pass left only its last one loaded.
    // Drawing has to wait for the full extent, hence the second load.
    FT_Load_Glyph(p.face, p.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_SCALE);
    const double k = static_cast<double>(latin->units_per_EM) / p.face->units_per_EM;
    PathSink sink;
    // Units are passed through as 26.6 values: multiply by 64.
    sink.scale = scale * k * 64.0;
    // Together dx and dy map the middle of the measured box to (cx, cy), and the pen then shifts
    // each glyph along the line.
    sink.dx = cx - (w / 2.0 + box.xMin) * scale + p.pen * scale;
    sink.dy = cy + (h / 2.0 + box.yMin) * scale;
    FT_Outline_Decompose(&p.face->glyph->outline, &funcs, &sink);
    if (!sink.d.empty()) sink.d += "Z";
    d += sink.d;
  }
  return d;
}

std::string badge(FT_Face latin, FT_Face cjk, tesk_core::Rgb rgb, const std::string& text,
                  int size) {
  const double s = size;
  const double lum = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
  // Dark ink goes on bright colours: 255, 255, 0 weighs about 237 and gets #111111, while 255, 0,
  // 0 weighs about 54 and gets white.
  const char* ink = lum > 140.0 ? "#111111" : "#ffffff";
  // Counts characters, not bytes: "5弱" is four bytes but two characters and gets the narrower,
  // taller box, while "VII" gets the wide one.
  const bool wide = decode(text).size() > 2;
  const std::string d =
      text_path(latin, cjk, text, s * (wide ? 0.78 : 0.66), s * (wide ? 0.42 : 0.56), s / 2, s / 2);
  // The stroke straddles the rectangle's edge. At size 1600 the rectangle starts at 64 and the
  // stroke is 64 wide, so 32 units stay clear outside it.
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\">\n"
      "  <rect x=\"{1:.1f}\" y=\"{1:.1f}\" width=\"{2:.1f}\" height=\"{2:.1f}\" rx=\"{3:.1f}\" "
      "fill=\"#{4:02x}{5:02x}{6:02x}\" stroke=\"#ffffff\" stroke-width=\"{7:.1f}\"/>\n"
      "  <path fill=\"{8}\" d=\"{9}\"/>\n"
      "</svg>\n",
      size, s * 0.04, s * 0.92, s * 0.14, rgb.r, rgb.g, rgb.b, s * 0.04, ink, d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: map-badges <output dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  FT_Library lib;
  FT_Face latin;
  FT_Face cjk;
  // FreeType returns zero on success, so the chain stops at the first failure.
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kLatinFont, 0, &latin) ||
      FT_New_Face(lib, kCjkFont, 0, &cjk)) {
    std::fprintf(stderr, "fonts not found\n");
    return 1;
  }
  // Indexed by level, so the order matters: level 5 is "5弱" and level 9 is "7".
  const char* jma[] = {"0", "1", "2", "3", "4", "5弱", "5強", "6弱", "6強", "7"};
  for (int level = 0; level <= 9; ++level) {
    const auto rgb = tesk_core::palette::color_for(tesk_core::IntensityKind::Jma,
                                                   static_cast<std::uint8_t>(level));
    std::ofstream(out / fmt::format("shindo_{}.svg", level)) << badge(latin, cjk, rgb, jma[level], 1600);
  }
  const char* cn[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  // These levels start at 1, hence the level - 1 index into the numerals.
  for (int level = 1; level <= 12; ++level) {
    const auto rgb = tesk_core::palette::color_for(tesk_core::IntensityKind::Cn,
                                                   static_cast<std::uint8_t>(level));
    std::ofstream(out / fmt::format("csis_{}.svg", level))
        << badge(latin, cjk, rgb, cn[level - 1], level == 1 ? 1477 : 960);
  }
  // Faces go before the library, because FT_Done_FreeType also destroys any face still open.
  FT_Done_Face(cjk);
  FT_Done_Face(latin);
  FT_Done_FreeType(lib);
  return 0;
}
