#include "tesk_ui/settings/widgets.hpp"

#include "tesk_ui/i18n.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <utility>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;
using tesk_util::text::ascii_iequals;
using tesk_util::text::ascii_lower;
using tesk_util::text::trim;

std::optional<ImRect> ItemRecorder::find(std::string_view name) const {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

void record_last_item(std::string_view name) {
  if (ITEM_RECORDER != nullptr) ITEM_RECORDER->record(name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

SettingsChrome SettingsChrome::dark() {
  return {
      .window_fill = {2, 2, 8, 255},
      .panel_fill = {36, 36, 38, 102},
      .field_fill = {255, 255, 255, 23},
      .stroke = {255, 255, 255, 41},
      .divider = {255, 255, 255, 26},
      .text = {255, 255, 255, 255},
      .text_muted = {255, 255, 255, 178},
      .text_dim = {255, 255, 255, 148},
      .accent = {130, 177, 255, 255},
      .control_fill = {255, 255, 255, 28},
      .footer_fill = {8, 8, 24, 115},
      .icon_fill = {130, 177, 255, 36},
      .icon_stroke = {130, 177, 255, 72},
      .ok = {114, 214, 177, 255},
      .warn = {255, 198, 109, 255},
      .bad = {239, 68, 68, 255},
  };
}

SettingsChrome SettingsChrome::light() {
  return {
      .window_fill = {242, 244, 247, 255},
      .panel_fill = {255, 255, 255, 240},
      .field_fill = {238, 242, 247, 255},
      .stroke = {144, 154, 168, 120},
      .divider = {144, 154, 168, 70},
      .text = {31, 41, 55, 255},
      .text_muted = {75, 85, 99, 255},
      .text_dim = {107, 114, 128, 255},
      .accent = {37, 99, 235, 255},
      .control_fill = {229, 231, 235, 255},
      .footer_fill = {255, 255, 255, 230},
      .icon_fill = {37, 99, 235, 28},
      .icon_stroke = {37, 99, 235, 70},
      .ok = {21, 128, 61, 255},
      .warn = {202, 138, 4, 255},
      .bad = {220, 38, 38, 255},
  };
}

SettingsChrome SettingsChrome::for_theme(std::string_view theme) {
  return ascii_iequals(theme, "light") ? light() : dark();
}

ImFont* font_for(Context& ctx, float size) {
  ctx.fonts().need_size(size);
  return fonts::font_at(size);
}

ImVec2 text_extent(std::string_view text, float size) {
  return fonts::font_at(size)->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

void paint_text(Context& ctx, ImDrawList* painter, ImVec2 at, std::string_view text, float size, Rgba colour) {
  ctx.need_glyphs(text);
  painter->AddText(font_for(ctx, size), size, at, colour.u32(), text.data(), text.data() + text.size());
}

void paint_strong(Context& ctx, ImDrawList* painter, ImVec2 at, std::string_view text, float size, Rgba colour,
                  float wrap) {
  ctx.need_glyphs(text);
  ImFont* font = font_for(ctx, size);
  const char* b = text.data();
  const char* e = b + text.size();
  painter->AddText(font, size, at, colour.u32(), b, e, wrap);
  // No bold face is loaded: a second pass stands in for one. The toolkit
  // puts glyphs on whole pixels, so a pass half a pixel aside lands either
  // on the first or a whole pixel away; at small sizes a pixel aside runs
  // the strokes of dense characters together, so there the second pass
  // lies on the first and only deepens the edges.
  const float aside = size >= kStrongShiftFromPx ? 1.0F : 0.0F;
  painter->AddText(font, size, ImVec2(at.x + aside, at.y), colour.u32(), b, e, wrap);
}

namespace {

bool drawn_as_shape(std::string_view glyph) {
  for (const std::string_view g : {"☰", "⚙", "◉", "⚡", "◎", "◐", "▣", "▶", "♪", "ⓘ"}) {
    if (glyph == g) return true;
  }
  return false;
}

}  // namespace

float icon_width(std::string_view glyph, float size) {
  return drawn_as_shape(glyph) ? size : text_extent(glyph, size).x;
}

void paint_icon(Context& ctx, ImDrawList* p, ImVec2 c, std::string_view glyph, float size, Rgba colour) {
  const ImU32 col = colour.u32();
  const float h = size * 0.5F;
  const auto at = [&](float x, float y) { return ImVec2(c.x + x * h, c.y + y * h); };
  if (glyph == "☰") {
    const float t = std::max(1.5F, size * 0.1F);
    for (const float y : {-0.7F, 0.0F, 0.7F}) p->AddLine(at(-0.8F, y), at(0.8F, y), col, t);
  } else if (glyph == "⚙") {
    const float t = std::max(1.5F, size * 0.12F);
    p->AddCircle(c, h * 0.55F, col, 16, t);
    for (int i = 0; i < 8; ++i) {
      const float a = static_cast<float>(i) * 3.14159265F / 4.0F;
      p->AddLine(at(0.6F * std::cos(a), 0.6F * std::sin(a)), at(0.9F * std::cos(a), 0.9F * std::sin(a)), col, t);
    }
  } else if (glyph == "◉") {
    p->AddCircle(c, h * 0.85F, col, 20, std::max(1.0F, size * 0.08F));
    p->AddCircleFilled(c, h * 0.45F, col, 16);
  } else if (glyph == "◎") {
    const float t = std::max(1.2F, size * 0.09F);
    p->AddCircle(c, h * 0.9F, col, 24, t);
    p->AddCircle(c, h * 0.45F, col, 16, t);
  } else if (glyph == "◐") {
    const float r = h * 0.9F;
    p->AddCircle(c, r, col, 24, std::max(1.2F, size * 0.09F));
    p->PathArcTo(c, r, 3.14159265F * 0.5F, 3.14159265F * 1.5F, 16);
    p->PathFillConvex(col);
  } else if (glyph == "▣") {
    const float t = std::max(1.2F, size * 0.09F);
    p->AddRect(at(-0.85F, -0.85F), at(0.85F, 0.85F), col, 0.0F, 0, t);
    p->AddRectFilled(at(-0.42F, -0.42F), at(0.42F, 0.42F), col);
  } else if (glyph == "▶") {
    p->AddTriangleFilled(at(-0.7F, -0.85F), at(0.85F, 0.0F), at(-0.7F, 0.85F), col);
  } else if (glyph == "♪") {
    // An eighth note: a head tilted up to the right, its stem and flag.
    const ImVec2 head = at(-0.3F, 0.58F);
    constexpr int kSteps = 20;
    const float tilt = -0.35F;
    for (int i = 0; i < kSteps; ++i) {
      const float a = static_cast<float>(i) * 2.0F * 3.14159265F / static_cast<float>(kSteps);
      const float x = 0.4F * h * std::cos(a);
      const float y = 0.27F * h * std::sin(a);
      p->PathLineTo(ImVec2(head.x + x * std::cos(tilt) - y * std::sin(tilt), head.y + x * std::sin(tilt) + y * std::cos(tilt)));
    }
    p->PathFillConvex(col);
    const float t = std::max(1.3F, size * 0.1F);
    p->AddLine(at(0.07F, 0.5F), at(0.07F, -0.92F), col, t);
    p->AddBezierCubic(at(0.07F, -0.92F), at(0.2F, -0.55F), at(0.7F, -0.5F), at(0.45F, 0.05F), col, t, 12);
  } else if (glyph == "ⓘ") {
    const float t = std::max(1.2F, size * 0.09F);
    p->AddCircle(c, h * 0.9F, col, 24, t);
    p->AddCircleFilled(at(0.0F, -0.42F), std::max(1.0F, h * 0.13F), col, 12);
    p->AddLine(at(0.0F, -0.15F), at(0.0F, 0.5F), col, std::max(1.3F, size * 0.11F));
  } else if (glyph == "⚡") {
    p->AddTriangleFilled(at(0.35F, -1.0F), at(-0.7F, 0.15F), at(0.15F, 0.15F), col);
    p->AddTriangleFilled(at(-0.15F, -0.15F), at(0.7F, -0.15F), at(-0.35F, 1.0F), col);
  } else {
    const ImVec2 ext = text_extent(glyph, size);
    paint_text(ctx, p, ImVec2(c.x - ext.x * 0.5F, c.y - ext.y * 0.5F), glyph, size, colour);
  }
}

namespace {

void sized_text(Context& ctx, std::string_view text, float size, Rgba colour, bool strong, float wrap) {
  ctx.need_glyphs(text);
  ImFont* font = font_for(ctx, size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (strong) {
    paint_strong(ctx, painter, at, text, size, colour, wrap);
  } else {
    painter->AddText(font, size, at, colour.u32(), text.data(), text.data() + text.size(), wrap);
  }
  ImGui::ItemSize(extent);
  ImGui::ItemAdd(ImRect(at, ImVec2(at.x + extent.x, at.y + extent.y)), 0);
}

}  // namespace

void text_sized(Context& ctx, std::string_view text, float size, Rgba colour, bool strong) {
  sized_text(ctx, text, size, colour, strong, 0.0F);
}

void text_wrapped(Context& ctx, std::string_view text, float size, Rgba colour, bool strong) {
  sized_text(ctx, text, size, colour, strong, std::max(ImGui::GetContentRegionAvail().x, 40.0F));
}

void section(Context& ctx, std::string_view title, std::string_view icon, const std::function<void()>& body) {
  const SettingsChrome& c = CHROME;
  ImGui::PushID(title.data(), title.data() + title.size());
  ImGui::BeginGroup();
  const ImVec2 icon_at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(16.0F, 18.0F));
  paint_icon(ctx, ImGui::GetWindowDrawList(), ImVec2(icon_at.x + 8.0F, icon_at.y + 9.0F), icon, 16.0F, c.accent);
  ImGui::SameLine(0.0F, 8.0F);
  text_sized(ctx, i18n::t(title), 15.0F, c.text, true);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0.0F, 12.0F));
  body();
  ImGui::PopID();
}

void paint_row_icon(Context& ctx, std::string_view icon) {
  const SettingsChrome& c = CHROME;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 34.0F, min.y + 34.0F);
  ImGui::Dummy(ImVec2(34.0F, 34.0F));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, c.icon_fill.u32(), 8.0F);
  painter->AddRect(ImVec2(min.x + 0.5F, min.y + 0.5F), ImVec2(max.x - 0.5F, max.y - 0.5F), c.icon_stroke.u32(), 8.0F,
                   0, 1.0F);
  paint_icon(ctx, painter, ImVec2(min.x + 17.0F, min.y + 17.0F), icon, 14.0F, c.accent);
}

namespace {

// The title and, when there is one, the hint beneath it.
float title_column_height(std::string_view title, std::string_view hint, float width) {
  const auto height = [&](std::string_view text, float size) {
    return fonts::font_at(size)->CalcTextSizeA(size, FLT_MAX, width, text.data(), text.data() + text.size()).y;
  };
  float h = height(i18n::t(title), 14.0F);
  if (!hint.empty()) h += ImGui::GetStyle().ItemSpacing.y + height(i18n::t(hint), 12.0F);
  return h;
}

void title_column(Context& ctx, std::string_view title, std::string_view hint, float width) {
  const SettingsChrome& c = CHROME;
  ImGui::BeginGroup();
  sized_text(ctx, i18n::t(title), 14.0F, c.text, true, width);
  if (!hint.empty()) sized_text(ctx, i18n::t(hint), 12.0F, c.text_dim, false, width);
  ImGui::EndGroup();
}

// The control of the row being drawn. Its items go on lines (the toolkit's
// same-line items) and each is centred on its line's middle. A line is as
// tall as its tallest item, measured the frame before (as the control's
// width is), or this frame's item where that is taller.
// Lines past the second (no control has them) share the second's height.
constexpr std::size_t kControlLines = 2;
struct ControlArea {
  ImGuiWindow* window = nullptr;
  float left_x = 0.0F;  // screen x at which each line begins
  int line = -1;
  float line_top = 0.0F;  // screen y
  std::array<float, kControlLines> before{};
  std::array<float, kControlLines> now{};

  float line_height(std::size_t i) const { return std::max(before[i], now[i]); }
};
thread_local ControlArea* CONTROL_AREA = nullptr;

// What a row remembers from the frame before, under keys next to one
// hashed id (hashing a name per key costs more than the row's drawing).
enum RowMemory : ImGuiID { kControlWidth, kControlHeight, kTitleHeight, kTitleWidth, kLineHeights };

}  // namespace

void centre_control_item(float height) {
  ControlArea* a = CONTROL_AREA;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (a == nullptr || window != a->window) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A line starts where the control's group does; a same-line item to the
  // right of that.
  if (a->line < 0 || at.x <= a->left_x + 0.5F) {
    if (a->line >= 0) {
      const auto i = std::min(static_cast<std::size_t>(a->line), kControlLines - 1);
      a->line_top += a->line_height(i) + ImGui::GetStyle().ItemSpacing.y;
    }
    ++a->line;
  }
  const auto i = std::min(static_cast<std::size_t>(a->line), kControlLines - 1);
  a->now[i] = std::max(a->now[i], height);
  ImGui::SetCursorScreenPos(ImVec2(at.x, IM_FLOOR(a->line_top + (a->line_height(i) - height) * 0.5F)));
  // The line's height is kept here: the toolkit would add the item's shift
  // to it, and align frames of different paddings by their text.
  window->DC.CurrLineSize.y = 0.0F;
  window->DC.CurrLineTextBaseOffset = 0.0F;
}

void control_row(Context& ctx, std::string_view title, std::string_view hint, std::string_view icon,
                 const std::function<void()>& control) {
  ImGui::PushID(title.data(), title.data() + title.size());
  const float row_left = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float right_edge = row_left + avail;
  // The control draws into a group whose width was measured the frame
  // before, placed so that it ends at the row's right edge: a control of
  // several widgets grows leftwards, never past the edge. A control wider
  // than its column narrows the title column (its text wraps) down to the
  // column's minimum; when even that leaves the title no room beside it, the
  // control moves below the title and hint instead of covering them.
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID memory = ImGui::GetID("##row_memory");
  const auto key = [memory](ImGuiID k) { return memory + k; };
  const float last_width = store->GetFloat(key(kControlWidth), 0.0F);
  const float last_height = store->GetFloat(key(kControlHeight), 0.0F);
  ControlArea area;
  for (std::size_t i = 0; i < kControlLines; ++i) {
    area.before[i] = store->GetFloat(key(kLineHeights + static_cast<ImGuiID>(i)), 0.0F);
  }
  constexpr float kIcon = 34.0F;
  constexpr float kTitleLeft = kIcon + 10.0F;
  constexpr float kGap = 8.0F;
  constexpr float kTitleMin = 140.0F;
  float natural = text_extent(i18n::t(title), 14.0F).x;
  if (!hint.empty()) natural = std::max(natural, text_extent(i18n::t(hint), 12.0F).x);
  const float room = avail - kTitleLeft - kGap - last_width;
  // A short title needs no more than its own width beside the control.
  const bool beside = room >= std::min(kTitleMin, natural);
  const float title_width =
      beside ? std::min(std::max(avail - kControlColumn, kTitleMin), room) : std::max(avail - kTitleLeft, 1.0F);
  // The row is as tall as the tallest of its icon, title column and (beside
  // them) control, and each is centred on its middle. A control not yet
  // measured is taken to fill the row.
  // The title column's height as drawn the frame before, while its width is
  // the same: wrapping a long hint again on every frame costs more than the
  // rest of the row.
  float title_h = store->GetFloat(key(kTitleHeight), 0.0F);
  if (title_h <= 0.0F || store->GetFloat(key(kTitleWidth), -1.0F) != title_width) {
    title_h = title_column_height(title, hint, title_width);
  }
  const float control_h = beside ? last_height : 0.0F;
  const float row_h = std::max({kIcon, title_h, control_h});
  const float row_top = ImGui::GetCursorPosY();
  const auto centred = [&](float h) { return IM_FLOOR(row_top + (row_h - h) * 0.5F); };
  ImGui::SetCursorPosY(centred(kIcon));
  paint_row_icon(ctx, icon);
  ImGui::SameLine(0.0F, 10.0F);
  ImGui::SetCursorPosY(centred(title_h));
  title_column(ctx, title, hint, title_width);
  store->SetFloat(key(kTitleHeight), ImGui::GetItemRectSize().y);
  store->SetFloat(key(kTitleWidth), title_width);
  if (ITEM_RECORDER != nullptr) record_last_item(fmt::format("row_text:{}", title));
  const float after_title = ImGui::GetCursorPosY();
  if (beside) {
    ImGui::SameLine(0.0F, kGap);
    ImGui::SetCursorPosY(last_height > 0.0F ? centred(last_height) : row_top);
  }
  ImGui::SetCursorPosX(std::max(right_edge - last_width, row_left));
  area.window = ImGui::GetCurrentWindow();
  area.left_x = ImGui::GetCursorScreenPos().x;
  area.line_top = ImGui::GetCursorScreenPos().y;
  ControlArea* const outer = std::exchange(CONTROL_AREA, &area);
  ImGui::BeginGroup();
  control();
  ImGui::EndGroup();
  CONTROL_AREA = outer;
  store->SetFloat(key(kControlWidth), ImGui::GetItemRectSize().x);
  float lines_h = 0.0F;
  for (std::size_t i = 0; i < kControlLines; ++i) {
    store->SetFloat(key(kLineHeights + static_cast<ImGuiID>(i)), area.now[i]);
    if (area.now[i] > 0.0F) lines_h += (lines_h > 0.0F ? ImGui::GetStyle().ItemSpacing.y : 0.0F) + area.now[i];
  }
  // A control of the toolkit's own items that never asked to be centred
  // counts as tall as it is.
  store->SetFloat(key(kControlHeight), std::max(lines_h, ImGui::GetItemRectSize().y));
  if (ITEM_RECORDER != nullptr) record_last_item(fmt::format("row_control:{}", title));
  const float row_bottom = beside ? row_top + row_h + ImGui::GetStyle().ItemSpacing.y : 0.0F;
  ImGui::SetCursorPosY(std::max({after_title, ImGui::GetCursorPosY(), row_bottom}));
  ImGui::PopID();
}

void control_field_below(Context& ctx, std::string_view title, std::string_view hint, std::string_view icon,
                         std::string& text, std::string_view id) {
  paint_row_icon(ctx, icon);
  ImGui::SameLine(0.0F, 10.0F);
  title_column(ctx, title, hint, std::max(ImGui::GetContentRegionAvail().x, 140.0F));
  ImGui::Dummy(ImVec2(0.0F, 6.0F));
  ImGui::Indent(44.0F);
  const float width = std::clamp(ImGui::GetContentRegionAvail().x - 8.0F, 200.0F, 420.0F);
  framed_edit(ctx, text, width, id);
  ImGui::Unindent(44.0F);
}

void status_row(Context& ctx, std::string_view name, std::uint8_t link_state, bool enabled) {
  const SettingsChrome& c = CHROME;
  std::string_view word;
  Rgba colour;
  if (!enabled) {
    word = i18n::t("关闭");
    colour = c.text_muted;
  } else if (link_state == 0) {
    word = i18n::t("正常");
    colour = c.ok;
  } else if (link_state == 1) {
    word = i18n::t("波动");
    colour = c.warn;
  } else {
    word = i18n::t("异常");
    colour = c.bad;
  }
  const float left = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 dot = ImGui::GetCursorScreenPos();
  const float line = 20.0F;
  ImGui::Dummy(ImVec2(12.0F, line));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 6.0F, dot.y + line * 0.5F), 4.5F, colour.u32());
  ImGui::SameLine(0.0F, 8.0F);
  text_sized(ctx, name, 14.0F, c.text);
  ImGui::SameLine();
  const float word_width = text_extent(word, 13.0F).x + 0.5F;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), left + avail - word_width));
  text_sized(ctx, word, 13.0F, colour, true);
}

bool framed_edit(Context& ctx, std::string& text, float width, std::string_view id) {
  const SettingsChrome& c = CHROME;
  ctx.need_glyphs(text);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, c.field_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, c.stroke.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0F, 6.0F));
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(width);
  const std::string label = fmt::format("##{}", id);
  const bool changed = ImGui::InputText(
      label.c_str(), text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
      [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
          auto* s = static_cast<std::string*>(data->UserData);
          s->resize(static_cast<std::size_t>(data->BufTextLen));
          data->Buf = s->data();
        }
        return 0;
      },
      &text);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
  return changed;
}

void section_end() { ImGui::Dummy(ImVec2(0.0F, 18.0F)); }

void row_divider() {
  const SettingsChrome& c = CHROME;
  ImGui::Dummy(ImVec2(0.0F, 10.0F));
  const float w = std::clamp(ImGui::GetContentRegionAvail().x, 1.0F, 900.0F);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + w, at.y + 1.0F), c.divider.u32());
  ImGui::Dummy(ImVec2(w, 1.0F));
  ImGui::Dummy(ImVec2(0.0F, 10.0F));
}

void paint_fade_rule(ImDrawList* painter, ImRect rect, float inset) {
  const float x0 = rect.Min.x + inset;
  const float w = std::max(rect.Max.x - inset - x0, 1.0F);
  const float y = rect.Max.y - 1.0F;
  const auto seg = [&](float from, float to, std::uint8_t alpha) {
    painter->AddLine(ImVec2(x0 + from * w, y), ImVec2(x0 + to * w, y), IM_COL32(255, 255, 255, alpha), 1.0F);
  };
  seg(0.0F, 0.18F, 15);
  seg(0.18F, 0.5F, 30);
  seg(0.5F, 0.82F, 30);
  seg(0.82F, 1.0F, 15);
}

bool toggle(std::string_view id, bool& value) {
  const SettingsChrome& c = CHROME;
  ImGui::PushID(id.data(), id.data() + id.size());
  centre_control_item(28.0F);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 46.0F, min.y + 28.0F);
  const bool clicked = ImGui::InvisibleButton("##toggle", ImVec2(46.0F, 28.0F));
  const bool hovered = ImGui::IsItemHovered();
  record_last_item(id);
  ImGui::PopID();
  if (clicked) value = !value;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, value ? c.accent.with_alpha(97).u32() : c.control_fill.u32(), 14.0F);
  const float cy = (min.y + max.y) * 0.5F;
  const float cx = value ? max.x - 14.0F : min.x + 14.0F;
  painter->AddCircleFilled(ImVec2(cx, cy), 10.0F, value ? c.accent.u32() : c.text_muted.u32());
  if (hovered) {
    painter->AddRect(ImVec2(min.x - 0.5F, min.y - 0.5F), ImVec2(max.x + 0.5F, max.y + 0.5F),
                     c.accent.with_alpha(90).u32(), 14.0F, 0, 1.0F);
  }
  return clicked;
}

namespace {

constexpr float kCaptionPx = 13.0F;

ImVec2 glass_btn_size(std::string_view caption, bool primary) {
  const ImVec2 ext = text_extent(caption, kCaptionPx);
  // Room around a long caption, so that it never touches the border.
  const ImVec2 pad(std::max(ImGui::GetStyle().FramePadding.x, 10.0F), ImGui::GetStyle().FramePadding.y);
  const ImVec2 min_size = primary ? ImVec2(108.0F, 40.0F) : ImVec2(76.0F, 40.0F);
  return ImVec2(std::max(min_size.x, ext.x + 2.0F * pad.x), std::max(min_size.y, ext.y + 2.0F * pad.y));
}

}  // namespace

float glass_btn_width(std::string_view label, bool primary) { return glass_btn_size(i18n::t(label), primary).x; }

bool glass_btn(Context& ctx, std::string_view label, bool primary) {
  const SettingsChrome& c = CHROME;
  const std::string_view caption = i18n::t(label);
  // The id is the source text, so a button keeps its identity across
  // languages; the caption is painted by us at its own size, not the
  // toolkit's body size.
  const std::string id = fmt::format("##{}", label);
  ImGui::PushStyleColor(ImGuiCol_Button, primary ? c.accent.with_alpha(90).vec4() : c.control_fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        primary ? c.accent.with_alpha(130).vec4() : c.stroke.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.accent.with_alpha(160).vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, primary ? c.accent.with_alpha(200).vec4() : c.stroke.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  const ImVec2 size = glass_btn_size(caption, primary);
  centre_control_item(size.y);
  const bool clicked = ImGui::Button(id.c_str(), size);
  record_last_item(label);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImVec2 ext = text_extent(caption, kCaptionPx);
  const ImVec2 at(std::floor(rect.GetCenter().x - ext.x * 0.5F), std::floor(rect.GetCenter().y - ext.y * 0.5F));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  paint_strong(ctx, painter, at, caption, kCaptionPx, c.text);
  return clicked;
}

Rgba checkbox_edge(const SettingsChrome& c) { return c.text.r < 128 ? c.text_dim : c.stroke; }

bool captioned_checkbox(Context& ctx, std::string_view id, std::string_view caption, float size, Rgba colour,
                        bool& value) {
  ImGui::PushID(id.data(), id.data() + id.size());
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Border, checkbox_edge(CHROME).vec4());
  ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  bool changed = ImGui::Checkbox("##box", &value);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  const float box_h = ImGui::GetItemRectSize().y;
  ImGui::SameLine(0.0F, ImGui::GetStyle().ItemInnerSpacing.x);
  // The caption answers clicks like the box, as the toolkit's own caption does.
  const ImVec2 ext = text_extent(caption, size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::InvisibleButton("##caption", ImVec2(std::max(ext.x, 1.0F), box_h))) {
    value = !value;
    changed = true;
  }
  paint_text(ctx, ImGui::GetWindowDrawList(), ImVec2(at.x, std::floor(at.y + (box_h - ext.y) * 0.5F)), caption, size,
             colour);
  ImGui::EndGroup();
  ImGui::PopID();
  record_last_item(id);
  return changed;
}

bool clamped_drag(Context& ctx, std::string_view id, double& value, double lo, double hi, float speed,
                  const char* format, float width) {
  if (!(value >= lo)) value = lo;  // NaN too
  if (value > hi) value = hi;
  ctx.need_glyphs(format);
  const std::string label = fmt::format("##{}", id);
  centre_control_item(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::DragScalar(label.c_str(), ImGuiDataType_Double, &value, speed, &lo, &hi, format,
                                         ImGuiSliderFlags_AlwaysClamp);
  record_last_item(id);
  if (!(value >= lo)) value = lo;
  if (value > hi) value = hi;
  return changed;
}

bool clamped_drag_u64(Context& ctx, std::string_view id, std::uint64_t& value, std::uint64_t lo, std::uint64_t hi,
                      const char* format, float width) {
  // Edited as a double: the toolkit reads a typed "-1" into an unsigned field
  // as the largest number there is, which the clamp then turns into the top
  // of the range. As a double it is below the range and goes to its bottom.
  double shown = static_cast<double>(std::clamp(value, lo, hi));
  const bool changed =
      clamped_drag(ctx, id, shown, static_cast<double>(lo), static_cast<double>(hi), 1.0F, format, width);
  value = std::clamp(tesk_util::num::saturating_round<std::uint64_t>(shown), lo, hi);
  return changed;
}

std::string tab_display(std::string_view value) {
  if (value == "records") return std::string(i18n::t("速报"));
  if (value == "station") return std::string(i18n::t("测站"));
  if (value == "volcano") return std::string(i18n::t("火山"));
  return std::string(i18n::t("预警"));
}

std::string scale_display(std::string_view value) {
  const std::string v = ascii_lower(value);
  if (v == "cn") return std::string(i18n::t("中国烈度"));
  if (v == "jma") return std::string(i18n::t("气象厅震度"));
  return std::string(i18n::t("自动"));
}

std::string theme_display(std::string_view value) {
  return std::string(ascii_iequals(value, "light") ? i18n::t("亮色") : i18n::t("暗色"));
}

std::string perf_profile_label(std::string_view value) {
  const std::string v = ascii_lower(value);
  if (v == "extreme" || v == "极致") return std::string(i18n::t("极致模式"));
  if (v == "eco" || v == "节能") return std::string(i18n::t("节能模式"));
  return std::string(i18n::t("正常模式"));
}

std::string basemap_preset_label(const tesk_config::AppConfig& config) {
  const std::string v = ascii_lower(trim(config.map.basemap));
  if (v == "both" || v == "tiles") return std::string(i18n::t("地形地图"));
  if (v == "vector") return std::string(i18n::t("矢量地图"));
  return std::string(i18n::t("自动（推荐）"));
}

bool is_basemap_auto(const tesk_config::AppConfig& config) {
  const std::string v = ascii_lower(trim(config.map.basemap));
  return v.empty() || v == "auto";
}

std::string jma_station_src_label(std::string_view value) {
  const std::string v = ascii_lower(trim(value));
  if (v == "kmoni") return "Kmoni";
  if (v == "lmoni") return "lmoni";
  return "Tesk Project";
}

std::string snet_station_src_label(std::string_view value) {
  return ascii_lower(trim(value)) == "original" ? "S-Net" : "S-Net / Tesk Project";
}

}  // namespace tesk_ui::settings
