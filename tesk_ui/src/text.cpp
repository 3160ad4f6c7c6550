/*
 * Measures, shortens and draws UTF-8 text with ImGui. The functions pass their text to
 * ctx.need_glyphs before measuring or drawing it, and those in the text namespace first cap its
 * length with bounded. Some place text in the ImGui layout, while paint draws at a given point and
 * leaves the layout cursor alone.
 */
#include "tesk_ui/text.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tesk_ui {

void label(Context& ctx, std::string_view text) {
  ctx.need_glyphs(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void centered_label(Context& ctx, std::string_view text) {
  ctx.need_glyphs(text);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const float width = ImGui::CalcTextSize(begin, end).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Text wider than the space left stays at the cursor; centring it would push its start off to
  // the left.
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5F);
  ImGui::TextUnformatted(begin, end);
}

}  // namespace tesk_ui

namespace tesk_ui::text {

namespace {

constexpr std::string_view kEllipsis = "…";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

}  // namespace

// Never cuts inside a UTF-8 character. s[end] is the first byte dropped, so while it is a
// continuation byte the cut moves back to that character's lead byte. "a…" is 4 bytes; with a
// limit of 3 the cut moves from 3 to 1 and leaves "a".
std::string_view bounded(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return s.substr(0, end);
}

// Empty text still gets a height of size_px, so an empty line keeps its place in a layout.
ImVec2 measure(Context& ctx, std::string_view s, float size_px, ImFont* font) {
  s = bounded(s, kMaxLineBytes);
  ctx.need_glyphs(s);
  if (s.empty()) return ImVec2(0.0F, size_px);
  if (font == nullptr) font = ImGui::GetFont();
  return font->CalcTextSizeA(size_px, FLT_MAX, 0.0F, s.data(), s.data() + s.size());
}

std::string fit_with_ellipsis(Context& ctx, std::string_view s, float size_px, float max_width) {
  s = bounded(s, kMaxLineBytes);
  ctx.need_glyphs(s);
  ctx.need_glyphs(kEllipsis);
  ImFont* font = ImGui::GetFont();
  const char* b = s.data();
  const char* e = b + s.size();
  if (font->CalcTextSizeA(size_px, FLT_MAX, 0.0F, b, e).x <= max_width) return std::string(s);
  const float ell = font->CalcTextSizeA(size_px, FLT_MAX, 0.0F, kEllipsis.data(), kEllipsis.data() + kEllipsis.size()).x;
  // Room for the ellipsis is set aside first: with max_width 100 and an ellipsis 10 wide, the text
  // gets 90. If the ellipsis alone is too wide, room is 0 and it may still exceed max_width.
  const float room = std::max(0.0F, max_width - ell);
  // One pass: CalcWordWrapPositionA would break at words; a cut at the
  // width is what an ellipsis wants, so stop at the first character past it.
  const float scale = size_px / font->FontSize;
  float x = 0.0F;
  const char* p = b;
  while (p < e) {
    unsigned int cp = 0;
    const int n = ImTextCharFromUtf8(&cp, p, e);
    const float adv = font->GetCharAdvance(static_cast<ImWchar>(cp <= 0xFFFF ? cp : 0xFFFD)) * scale;
    if (x + adv > room) break;
    x += adv;
    // Moving at least one byte guarantees that the loop ends.
    p += std::max(n, 1);
  }
  std::string out(b, p);
  out.append(kEllipsis);
  return out;
}

// pos is the point that the anchor names, and the switch turns it into the top left corner AddText
// expects. CenterCenter at (500, 300) with text 80x20 starts at (460, 290).
void paint(Context& ctx, ImDrawList& dl, ImVec2 pos, Anchor anchor, std::string_view s, float size_px,
           ImU32 color, ImFont* font) {
  s = bounded(s, kMaxLineBytes);
  if (s.empty()) return;
  if (font == nullptr) font = ImGui::GetFont();
  const ImVec2 size = measure(ctx, s, size_px, font);
  switch (anchor) {
    case Anchor::LeftTop:
      break;
    case Anchor::CenterCenter:
      pos = ImVec2(pos.x - size.x * 0.5F, pos.y - size.y * 0.5F);
      break;
    case Anchor::RightCenter:
      pos = ImVec2(pos.x - size.x, pos.y - size.y * 0.5F);
      break;
    case Anchor::LeftCenter:
      pos = ImVec2(pos.x, pos.y - size.y * 0.5F);
      break;
    case Anchor::CenterTop:
      pos = ImVec2(pos.x - size.x * 0.5F, pos.y);
      break;
  }
  dl.AddText(font, size_px, pos, color, s.data(), s.data() + s.size());
}

ImVec2 measure_wrapped(Context& ctx, std::string_view s, float size_px, float wrap_width) {
  s = bounded(s, kMaxBlockBytes);
  ctx.need_glyphs(s);
  if (s.empty()) return {0.0F, size_px};
  return ImGui::GetFont()->CalcTextSizeA(size_px, FLT_MAX, wrap_width, s.data(), s.data() + s.size());
}

// A positive wrap_width takes precedence and max_width is then ignored. The text goes straight to
// the draw list, so Dummy reserves its space in the layout; pos is read beforehand because Dummy
// moves the cursor.
void sized_label(Context& ctx, std::string_view s, float size_px, ImU32 color, float max_width, float wrap_width) {
  ImFont* font = ImGui::GetFont();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (wrap_width > 0.0F) {
    s = bounded(s, kMaxBlockBytes);
    const ImVec2 size = measure_wrapped(ctx, s, size_px, wrap_width);
    ImGui::Dummy(ImVec2(std::min(size.x, wrap_width), size.y));
    if (!s.empty()) dl->AddText(font, size_px, pos, color, s.data(), s.data() + s.size(), wrap_width);
    return;
  }
  // Declared outside the branch because s views this string until the final AddText.
  std::string cut;
  if (max_width > 0.0F) {
    cut = fit_with_ellipsis(ctx, s, size_px, max_width);
    s = cut;
  } else {
    s = bounded(s, kMaxLineBytes);
  }
  const ImVec2 size = measure(ctx, s, size_px);
  ImGui::Dummy(size);
  if (!s.empty()) dl->AddText(font, size_px, pos, color, s.data(), s.data() + s.size());
}

}  // namespace tesk_ui::text
