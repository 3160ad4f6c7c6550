#include "tesk_ui/sidebar.hpp"

#include "tesk_ui/settings/widgets.hpp"

#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/time_text.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Index:
//   [SECTION] texts and colours
//   [SECTION] rows and hints
//   [SECTION] title row, chips and tabs
//   [SECTION] the lists
//   [SECTION] the body

namespace tesk_ui {

namespace {

using tesk_core::ListKind;

constexpr float kRowSpacing = 3.0F;

ImU32 opaque(tesk_core::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

struct TabInfo {
  ListKind kind;
  std::string_view label;
  std::string_view empty_title;
  std::string_view empty_text;
};

constexpr std::array<TabInfo, 4> kTabs{{
    {ListKind::Record, "速报", "暂无速报", "已启用数据源时将自动填入；也可在设置中检查连接状态。"},
    {ListKind::Eew, "预警", "暂无预警", "连接正常后，紧急地震速报会出现在此列表。"},
    {ListKind::Station, "测站", "暂无测站", "启用 Tesk 测站 /kmoni 后，实时震度点将显示于此。"},
    {ListKind::Volcano, "火山", "暂无火山情报", "启用 Pancakes JMA-Atom 后，降灰预报等会出现在此列表。"},
}};

constexpr std::array<std::string_view, 5> kChipNames{"Tesk", "Wolfx", "P2P", "Pancakes", "FSSN"};

// Moves the cursor so that the gap after the last item is `px` in all.
void vspace(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px - ImGui::GetStyle().ItemSpacing.y); }

const TabInfo& tab_of(ListKind k) { return kTabs[static_cast<std::size_t>(k) < kTabs.size() ? static_cast<std::size_t>(k) : 0]; }

// A flat button drawn by hand; true when clicked.
bool flat_button(Context& ctx, const char* id, std::string_view label, float size_px, ImVec2 min_size, ImU32 fill,
                 ImU32 text_col) {
  const ImVec2 ts = text::measure(ctx, label, size_px);
  const ImVec2 size(std::max(min_size.x, ts.x + 16.0F), std::max(min_size.y, ts.y + 8.0F));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImU32 bg = fill;
  if (ImGui::IsItemHovered()) bg = ImGui::GetColorU32(ImGuiCol_ButtonHovered, 0.5F);
  if ((bg >> IM_COL32_A_SHIFT) != 0) dl->AddRectFilled(p0, ImVec2(p0.x + size.x, p0.y + size.y), bg, 6.0F);
  text::paint(ctx, *dl, ImVec2(p0.x + size.x * 0.5F, p0.y + size.y * 0.5F), text::Anchor::CenterCenter, label,
              size_px, text_col);
  return clicked;
}

void tooltip(Context& ctx, std::string_view s) {
  ctx.need_glyphs(s);
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::EndTooltip();
}

// `s` on lines of at most `width` points: broken only at runs of blanks,
// each run kept within its line; a word wider than a line alone is cut.
std::vector<std::string> wrap_at_blanks(Context& ctx, std::string_view s, float size_px, float width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t word_at = s.find_first_not_of(' ', at);
    if (word_at == std::string_view::npos) break;
    const std::string_view blanks = s.substr(at, word_at - at);
    const std::size_t word_end = std::min(s.find(' ', word_at), s.size());
    const std::string_view word = s.substr(word_at, word_end - word_at);
    at = word_end;
    if (!line.empty()) {
      std::string longer = line;
      longer.append(blanks).append(word);
      if (text::measure(ctx, longer, size_px).x <= width) {
        line = std::move(longer);
        continue;
      }
      lines.push_back(std::move(line));
    }
    line = text::fit_with_ellipsis(ctx, word, size_px, width);
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// [SECTION] texts and colours

std::string feed_chip_hover(std::string_view name, bool enabled, tesk_core::LinkState state) {
  if (!enabled) return i18n::fill(i18n::t("{name}·关闭"), {{"{name}", name}});
  std::string_view word;
  switch (state) {
    case tesk_core::LinkState::Connected:
      word = i18n::t("正常");
      break;
    case tesk_core::LinkState::Connecting:
      word = i18n::t("波动");
      break;
    case tesk_core::LinkState::Failed:
    default:
      word = i18n::t("异常");
      break;
  }
  return fmt::format("{}·{}", name, word);
}

theme::Color feed_chip_color(const theme::ThemePalette& p, bool enabled, tesk_core::LinkState state) {
  if (!enabled) return p.text_faint;
  switch (state) {
    case tesk_core::LinkState::Connected:
      return p.success;
    case tesk_core::LinkState::Connecting:
      return p.warning;
    case tesk_core::LinkState::Failed:
    default:
      return p.danger;
  }
}

std::string volcano_head_text(std::string_view name, std::string_view title) {
  name = tesk_util::text::trim(name);
  title = tesk_util::text::trim(title);
  if (name.empty()) return std::string(title);
  if (title.empty()) return std::string(name);
  if (title == name || title.starts_with(name) || name.starts_with(title) || name.find(title) != std::string_view::npos) {
    return std::string(title.size() >= name.size() ? title : name);
  }
  return fmt::format("{}\u3000{}", name, title);
}

tesk_core::Rgb station_bar_rgb(const tesk_core::StationSample& s, std::string_view scale_preference) {
  if (s.intensity_kind == tesk_core::IntensityKind::Cn) {
    return s.level != 0 ? tesk_core::palette::cn_intensity_rgb(s.level) : tesk_core::Rgb{102, 102, 102};
  }
  if (s.value >= -3.0) return tesk_core::palette::instrumental_rgb(s.value);
  const auto scaled = tesk_core::intensity::prefer_intensity_scale(tesk_core::IntensityKind::Jma, s.level,
                                                                   s.intensity_text, scale_preference);
  return tesk_core::palette::color_for(scaled.kind, scaled.level);
}

float station_row_pitch() { return 58.0F + ImGui::GetStyle().ItemSpacing.y; }

// [SECTION] rows and hints

bool list_row(Context& ctx, const theme::ThemePalette& palette, const IntensityIcons& icons,
              std::string_view scale_preference, const ListRowLook& row, std::string_view id_word, std::size_t index) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 80.0F);
  const float column_w = std::max(width - 16.0F - 12.0F - 48.0F, 20.0F);
  std::string cut_title;
  std::string_view title = text::bounded(row.title, text::kMaxBlockBytes);
  float title_h = 0.0F;
  ImFont* font = ImGui::GetFont();
  if (row.fixed_height) {
    cut_title = text::fit_with_ellipsis(ctx, title, 15.0F, column_w);
    title = cut_title;
    title_h = text::measure(ctx, title, 15.0F).y;
  } else {
    ctx.need_glyphs(title);
    title_h = title.empty() ? 15.0F
                            : font->CalcTextSizeA(15.0F, FLT_MAX, column_w, title.data(), title.data() + title.size()).y;
  }
  // A station's code is one line; a report's time, magnitude and depth, which
  // tell its quake from the others, go on as many lines as a narrow sidebar
  // needs rather than be cut.
  const std::vector<std::string> subtitle =
      row.fixed_height ? std::vector<std::string>{text::fit_with_ellipsis(ctx, row.subtitle, 13.0F, column_w)}
                       : wrap_at_blanks(ctx, row.subtitle, 13.0F, column_w);
  float sub_h = 0.0F;
  for (const std::string& line : subtitle) sub_h += text::measure(ctx, line, 13.0F).y;
  const float inner_h = row.fixed_height ? 42.0F : std::max(42.0F, title_h + sub_h);
  const ImVec2 size(width, inner_h + 16.0F);
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);

  ImGui::PushID(id_word.data(), id_word.data() + id_word.size());
  ImGui::PushID(static_cast<int>(std::min<std::size_t>(index, 0x7FFFFFFF)));
  const bool clicked = ImGui::InvisibleButton("row", size);
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopID();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (row.selected) dl->AddRectFilled(p0, p1, palette.selected_row_bg.u32(), 8.0F);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!row.selected) {
      dl->AddRect(ImVec2(p0.x - 0.5F, p0.y - 0.5F), ImVec2(p1.x + 0.5F, p1.y + 0.5F), palette.hairline.u32(), 8.0F, 0,
                  1.0F);
    }
  }
  const float cy = p0.y + 8.0F + inner_h * 0.5F;
  // A stale reading is what its network last said: faded, as on the map.
  const std::uint8_t alpha = row.stale ? tesk_core::kStaleReadingAlpha : 255;
  const ImU32 bar = (opaque(row.bar) & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
  dl->AddRectFilled(ImVec2(p0.x + 8.0F, cy - 21.0F), ImVec2(p0.x + 12.0F, cy + 21.0F), bar, 2.0F);
  const float tx = p0.x + 8.0F + 4.0F + 8.0F;
  const float ty = p0.y + 8.0F + (inner_h - title_h - sub_h) * 0.5F;
  if (!title.empty()) {
    dl->AddText(font, 15.0F, ImVec2(tx, ty), row.stale ? palette.text_faint.u32() : palette.text.u32(), title.data(),
                title.data() + title.size(), row.fixed_height ? 0.0F : column_w);
  }
  float y = ty + title_h;
  for (const std::string& line : subtitle) {
    text::paint(ctx, *dl, ImVec2(tx, y), text::Anchor::LeftTop, line, 13.0F, palette.text_faint.u32());
    const ImVec2 box = text::measure(ctx, line, 13.0F);
    // Each line's box, for tools and tests that check what is readable.
    if (settings::ITEM_RECORDER != nullptr) {
      settings::ITEM_RECORDER->record(fmt::format("row_text:{}:{}:{}", id_word, index, line),
                                      ImRect(ImVec2(tx, y), ImVec2(tx + box.x, y + box.y)));
    }
    y += box.y;
  }
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(p1.x - 8.0F - 34.0F, cy - 17.0F));
  if (row.measured) {
    paint_reading_intensity(ctx, icons, row.kind, row.level, row.intensity_text, 34.0F, scale_preference, alpha);
  } else {
    paint_intensity(ctx, icons, row.kind, row.level, row.intensity_text, 34.0F, scale_preference);
  }
  ImGui::SetCursorScreenPos(after);
  vspace(kRowSpacing);
  return clicked;
}

void empty_hint(Context& ctx, const theme::ThemePalette& palette, std::string_view title, std::string_view body) {
  ImGui::Dummy(ImVec2(0.0F, 20.0F));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 60.0F);
  const float wrap = std::max(width - 24.0F, 20.0F);
  ctx.need_glyphs(body);
  const ImVec2 title_size = text::measure(ctx, title, 14.0F);
  const ImVec2 body_size = ImGui::GetFont()->CalcTextSizeA(12.5F, FLT_MAX, wrap, body.data(), body.data() + body.size());
  const ImVec2 p1(p0.x + width, p0.y + 14.0F + title_size.y + 4.0F + body_size.y + 14.0F);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, p1, palette.hint_bg.u32(), 10.0F);
  dl->AddRect(p0, p1, palette.hairline.u32(), 10.0F, 0, 1.0F);
  text::paint(ctx, *dl, ImVec2(p0.x + 12.0F, p0.y + 14.0F), text::Anchor::LeftTop, title, 14.0F,
              palette.text_muted.u32());
  dl->AddText(ImGui::GetFont(), 12.5F, ImVec2(p0.x + 12.0F, p0.y + 14.0F + title_size.y + 4.0F),
              palette.text_faint.u32(), body.data(), body.data() + body.size(), wrap);
  ImGui::Dummy(ImVec2(width, p1.y - p0.y));
}

// [SECTION] title row, chips and tabs

namespace {

constexpr float kTabGap = 4.0F;
// The least width of a tab, whatever its label.
constexpr float kTabMinWidth = 60.0F;
// The room a tab keeps beside its label, both sides together: the usual,
// and the least before the labels take another line.
constexpr float kTabPad = 16.0F;
constexpr float kTabMinPad = 6.0F;

// Widths for tabs side by side in `room` points whose labels are `text_w`
// wide: each at least `least` and its label's width plus a margin shared
// equally, the usual margin where the room holds it, else as much as fits.
// None when even the least margin does not fit.
template <std::size_t N>
std::optional<std::array<float, N>> line_of_tabs(const std::array<float, N>& text_w, float room, float least) {
  const auto widths = [&](float pad) {
    std::array<float, N> w{};
    for (std::size_t i = 0; i < N; ++i) w[i] = std::max(least, text_w[i] + pad);
    return w;
  };
  const auto total = [](const std::array<float, N>& w) {
    float t = 0.0F;
    for (const float x : w) t += x;
    return t;
  };
  if (total(widths(kTabPad)) <= room) return widths(kTabPad);
  if (!(total(widths(kTabMinPad)) <= room)) return std::nullopt;
  // The widest margin that fits: the total grows with the margin.
  float lo = kTabMinPad;
  float hi = kTabPad;
  for (int i = 0; i < 20; ++i) {
    const float mid = (lo + hi) * 0.5F;
    (total(widths(mid)) <= room ? lo : hi) = mid;
  }
  return widths(lo);
}

// Two lines of two tabs in `avail` points: each column as wide as its wider
// label and at least `least`, the row's spare room shared between the two.
// False when even that cannot hold the labels whole.
bool two_line_tabs(const std::array<float, kTabs.size()>& text_w, float avail, float least, SideTabLayout& out) {
  const float room = avail - kTabGap;
  const std::array<float, 2> column = {std::max(text_w[0], text_w[2]), std::max(text_w[1], text_w[3])};
  const auto w = line_of_tabs(column, room, least);
  if (!w) return false;
  const float extra = std::max(room - (*w)[0] - (*w)[1], 0.0F) * 0.5F;
  for (std::size_t i = 0; i < kTabs.size(); ++i) out.widths[i] = (*w)[i % 2] + extra;
  out.per_line = 2;
  return true;
}

}  // namespace

SideTabLayout layout_side_tabs(Context& ctx, float avail) {
  SideTabLayout out;
  std::array<float, kTabs.size()> text_w{};
  for (std::size_t i = 0; i < kTabs.size(); ++i) text_w[i] = text::measure(ctx, i18n::t(kTabs[i].label), 14.0F).x;
  const float room = avail - kTabGap * static_cast<float>(kTabs.size() - 1);
  // One line where every tab keeps its least width; a long label (Japanese)
  // takes the room the short ones have to spare, each keeping an equal
  // margin. Else two lines; only a sidebar dragged too narrow for two tabs of
  // the least width side by side gives that up before the labels, and only
  // where those cannot be whole either do the tabs share the row evenly and
  // cut them.
  bool placed = false;
  for (const float least : {kTabMinWidth, 0.0F}) {
    if (const auto w = line_of_tabs(text_w, room, least)) {
      out.widths = *w;
      placed = true;
    } else {
      placed = two_line_tabs(text_w, avail, least, out);
    }
    if (placed) break;
  }
  if (!placed) out.widths.fill(std::max(room, 0.0F) / static_cast<float>(kTabs.size()));
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const float margin = std::min(8.0F, std::max(out.widths[i] - text_w[i], 0.0F));
    out.labels[i] = text::fit_with_ellipsis(ctx, i18n::t(kTabs[i].label), 14.0F, out.widths[i] - margin);
  }
  return out;
}

std::optional<ListKind> draw_side_tabs(Context& ctx, const theme::ThemePalette& palette, ListKind current) {
  std::optional<ListKind> clicked;
  const SideTabLayout layout = layout_side_tabs(ctx, ImGui::GetContentRegionAvail().x);
  const auto& widths = layout.widths;
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const TabInfo& tab = kTabs[i];
    const std::string& label = layout.labels[i];
    const ImVec2 label_size = text::measure(ctx, label, 14.0F);
    const ImVec2 size(widths[i], std::max(30.0F, label_size.y + 8.0F));
    if (i > 0 && i % layout.per_line == 0) vspace(kTabGap);  // the second line
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(tab.kind));
    if (ImGui::InvisibleButton("tab", size)) {
      // Marked at once: the row shows the click in its own frame.
      current = tab.kind;
      clicked = tab.kind;
    }
    ImGui::PopID();
    if (settings::ITEM_RECORDER != nullptr) {
      settings::record_last_item(fmt::format("tab:{}", i));
      const ImVec2 c(p0.x + size.x * 0.5F, p0.y + size.y * 0.5F);
      settings::ITEM_RECORDER->record(
          fmt::format("tab_label:{}", i),
          ImRect(ImVec2(c.x - label_size.x * 0.5F, c.y - label_size.y * 0.5F),
                 ImVec2(c.x + label_size.x * 0.5F, c.y + label_size.y * 0.5F)));
    }
    const bool on = current == tab.kind;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    if (on) {
      dl->AddRectFilled(p0, p1, palette.selection_bg.u32(), 6.0F);
      dl->AddLine(ImVec2(p0.x + 8.0F, p1.y - 1.0F), ImVec2(p1.x - 8.0F, p1.y - 1.0F), palette.accent.u32(), 2.0F);
    }
    text::paint(ctx, *dl, ImVec2((p0.x + p1.x) * 0.5F, (p0.y + p1.y) * 0.5F), text::Anchor::CenterCenter, label, 14.0F,
                on ? palette.text.u32() : palette.text_faint.u32());
    if (i + 1 < kTabs.size() && (i + 1) % layout.per_line != 0) ImGui::SameLine(0.0F, kTabGap);
  }
  return clicked;
}

namespace {

void title_row(Context& ctx, const theme::ThemePalette& p, std::optional<SidebarAction>& action) {
  const float top = ImGui::GetCursorPosY();
  const float row_h = 26.0F;
  const float avail = ImGui::GetContentRegionAvail().x;
  const std::string_view title = i18n::t("地震情报实况");
  const ImVec2 ts = text::measure(ctx, title, 16.0F);
  const std::string_view settings = i18n::t("设置");
  const float sw = std::max(52.0F, text::measure(ctx, settings, 13.0F).x + 16.0F);
  // A narrow sidebar (the smallest window's, in every language) cannot hold
  // the title whole beside the buttons: it takes the line below them, and
  // wraps where even that line is too short.
  const bool beside = ts.x <= avail - 26.0F - 6.0F - sw - 8.0F;
  if (beside) {
    ImGui::SetCursorPosY(top + (row_h - ts.y) * 0.5F);
    text::sized_label(ctx, title, 16.0F, p.text.u32());
    settings::record_last_item("sidebar_title");
  }
  // From the right: × then 设置.
  const float right = ImGui::GetCursorPosX() + avail;
  ImGui::SetCursorPos(ImVec2(right - 26.0F, top));
  if (flat_button(ctx, "close", "×", 16.0F, ImVec2(26, 26), 0, p.text_muted.u32())) {
    action = SidebarAction{.kind = SidebarAction::Kind::Collapse};
  }
  settings::record_last_item("close_sidebar");
  if (ImGui::IsItemHovered()) tooltip(ctx, i18n::t("关闭侧栏"));
  ImGui::SetCursorPos(ImVec2(right - 26.0F - 6.0F - sw, top));
  if (flat_button(ctx, "settings", settings, 13.0F, ImVec2(52, 26), p.button_bg.u32(), p.text_muted.u32())) {
    action = SidebarAction{.kind = SidebarAction::Kind::OpenSettings};
  }
  settings::record_last_item("open_settings");
  ImGui::SetCursorPosY(top + row_h);
  if (!beside) {
    ImGui::SetCursorPosY(top + row_h + 4.0F);
    text::sized_label(ctx, title, 16.0F, p.text.u32(), 0.0F, avail);
    settings::record_last_item("sidebar_title");
  }
}

void chips_row(Context& ctx, const theme::ThemePalette& p, const tesk_core::AppSnapshot& snap, const FeedEnabled& feeds) {
  constexpr float kChipGap = 4.0F;
  // A narrow sidebar (the smallest window's) holds fewer than five chips on
  // a line: a chip that would run past the right edge starts the next line,
  // so that every link shows whole.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  float previous_end = 0.0F;
  for (std::size_t i = 0; i < kChipNames.size(); ++i) {
    const bool on = feeds[i];
    const tesk_core::LinkState state = snap.health[i];
    const ImVec2 name_size = text::measure(ctx, kChipNames[i], 12.5F);
    const float chip_w = 9.0F + 3.0F + name_size.x;
    if (i > 0 && previous_end + kChipGap + chip_w <= right) ImGui::SameLine(0.0F, kChipGap);
    ImGui::BeginGroup();
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float name_h = name_size.y;
    ImGui::Dummy(ImVec2(9.0F, name_h));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(cell.x + 4.5F, cell.y + name_h * 0.5F), 3.8F,
                                                feed_chip_color(p, on, state).u32());
    ImGui::SameLine(0.0F, 3.0F);
    text::sized_label(ctx, kChipNames[i], 12.5F, p.text_faint.u32());
    ImGui::EndGroup();
    previous_end = ImGui::GetItemRectMax().x;
    if (settings::ITEM_RECORDER != nullptr) settings::record_last_item(fmt::format("chip:{}", kChipNames[i]));
    if (ImGui::IsItemHovered()) tooltip(ctx, feed_chip_hover(kChipNames[i], on, state));
  }
}

// [SECTION] the lists

void record_list(Context& ctx, const tesk_core::AppSnapshot& snap, const SidebarInput& in,
                 std::optional<std::pair<ListKind, std::size_t>> sel, std::optional<SidebarAction>& action) {
  for (std::size_t i = 0; i < snap.records.size(); ++i) {
    const tesk_core::EqRecord& r = snap.records[i];
    std::string title = tesk_core::agency::place_with_agency(text::bounded(r.place, text::kMaxLineBytes), r.source);
    if (r.is_automatic) title += " [自动测定]";
    const std::string subtitle =
        fmt::format("{}  {}  {}", text::bounded(r.time_text, 64), r.magnitude_label(), r.depth_label());
    const auto scaled = tesk_core::intensity::prefer_intensity_scale(r.intensity_kind, r.level, r.intensity_text,
                                                                     in.scale_preference);
    const ListRowLook look{.title = title,
                           .subtitle = subtitle,
                           .kind = r.intensity_kind,
                           .level = r.level,
                           .intensity_text = r.intensity_text,
                           .bar = tesk_core::palette::color_for(scaled.kind, scaled.level),
                           .selected = sel == std::pair{ListKind::Record, i}};
    if (list_row(ctx, *in.palette, *in.icons, in.scale_preference, look, "rec", i)) {
      action = SidebarAction{.kind = SidebarAction::Kind::Select, .list = ListKind::Record, .index = i};
    }
  }
}

void eew_list(Context& ctx, std::span<const tesk_core::EewSidebarEntry> entries, const SidebarInput& in,
              std::optional<std::pair<ListKind, std::size_t>> sel, std::optional<SidebarAction>& action) {
  for (const tesk_core::EewSidebarEntry& e : entries) {
    const tesk_core::EewReport& r = *e.report;
    std::string title = tesk_core::agency::place_with_agency(text::bounded(r.place, text::kMaxLineBytes), r.source);
    if (const auto mark = r.serial_mark()) title += fmt::format("  {}", *mark);
    const std::string subtitle =
        fmt::format("{}  {}  {}", time_text::format_list_time(r.origin_ms), r.magnitude_label(), r.depth_label());
    const auto scaled = tesk_core::intensity::prefer_intensity_scale(r.intensity_kind, r.level, r.intensity_text,
                                                                     in.scale_preference);
    const ListRowLook look{.title = title,
                           .subtitle = subtitle,
                           .kind = r.intensity_kind,
                           .level = r.level,
                           .intensity_text = r.intensity_text,
                           .bar = tesk_core::palette::color_for(scaled.kind, scaled.level),
                           .selected = sel == std::pair{ListKind::Eew, e.index}};
    if (list_row(ctx, *in.palette, *in.icons, in.scale_preference, look, "eew", e.index)) {
      action = SidebarAction{.kind = SidebarAction::Kind::Select, .list = ListKind::Eew, .index = e.index};
    }
  }
}

void station_list(Context& ctx, const tesk_core::AppSnapshot& snap, const SidebarInput& in,
                  std::optional<std::pair<ListKind, std::size_t>> sel, std::optional<SidebarAction>& action) {
  // Only the rows in view are built; the clipper reserves the others' height.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(snap.stations.size()), station_row_pitch());
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const auto i = static_cast<std::size_t>(row);
      const tesk_core::StationSample& s = snap.stations[i];
      const ListRowLook look{.title = s.name,
                             .subtitle = s.code,
                             .kind = s.intensity_kind,
                             .level = s.level,
                             .intensity_text = s.intensity_text,
                             .bar = station_bar_rgb(s, in.scale_preference),
                             .selected = sel == std::pair{ListKind::Station, i},
                             .fixed_height = true,
                             .measured = true,
                             .stale = in.station_staleness.stale(s)};
      // Fixed pitch: the row itself is 58 px, its spacing the style's.
      const float y0 = ImGui::GetCursorPosY();
      if (list_row(ctx, *in.palette, *in.icons, in.scale_preference, look, "sta", i)) {
        action = SidebarAction{.kind = SidebarAction::Kind::Select, .list = ListKind::Station, .index = i};
      }
      ImGui::SetCursorPosY(y0 + station_row_pitch());
    }
  }
  clipper.End();
}

// The volcano mark of a list row: an equilateral triangle the size of a
// 16-point "▲" (the glyph's box in fonts that draw it full size).
constexpr float kVolcanoMarkW = 12.0F;
constexpr float kVolcanoMarkH = 10.4F;

void volcano_list(Context& ctx, const tesk_core::AppSnapshot& snap, const SidebarInput& in,
                  std::optional<std::pair<ListKind, std::size_t>> sel, std::optional<SidebarAction>& action) {
  const theme::ThemePalette& p = *in.palette;
  constexpr ImU32 kOrange = IM_COL32(249, 115, 22, 255);
  for (std::size_t i = 0; i < snap.volcanoes.size(); ++i) {
    const tesk_core::VolcanoNotice& v = snap.volcanoes[i];
    const std::string head =
        volcano_head_text(text::bounded(v.name, text::kMaxLineBytes), text::bounded(v.title, text::kMaxLineBytes));
    const std::string title = tesk_core::agency::place_with_agency(head, v.source);
    const std::string_view detail = text::bounded(v.title.empty() ? v.name : v.title, text::kMaxBlockBytes);
    const bool selected = sel == std::pair{ListKind::Volcano, i};

    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 80.0F);
    const float lead = 4.0F + 8.0F + (in.show_volcanoes ? kVolcanoMarkW + 4.0F : 0.0F);
    const float column_w = std::max(width - 16.0F - lead - 4.0F, 40.0F);
    const std::string t1 = text::fit_with_ellipsis(ctx, title, 15.0F, column_w);
    const std::string t2 = text::fit_with_ellipsis(ctx, v.time_text, 13.0F, column_w);
    ctx.need_glyphs(detail);
    ImFont* font = ImGui::GetFont();
    const float h1 = text::measure(ctx, t1, 15.0F).y;
    const float h2 = text::measure(ctx, t2, 13.0F).y;
    const float h3 = detail.empty() ? 0.0F
                                    : font->CalcTextSizeA(12.5F, FLT_MAX, column_w, detail.data(),
                                                          detail.data() + detail.size()).y;
    const float inner_h = std::max(50.0F, h1 + h2 + h3);
    const ImVec2 size(width, inner_h + 14.0F);
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    ImGui::PushID("vol");
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::InvisibleButton("row", size)) {
      action = SidebarAction{.kind = SidebarAction::Kind::Select, .list = ListKind::Volcano, .index = i};
    }
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected) dl->AddRectFilled(p0, p1, p.selected_row_bg.u32(), 8.0F);
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (!selected) {
        dl->AddRect(ImVec2(p0.x - 0.5F, p0.y - 0.5F), ImVec2(p1.x + 0.5F, p1.y + 0.5F), p.hairline.u32(), 8.0F, 0, 1.0F);
      }
    }
    const float cy = p0.y + 7.0F + inner_h * 0.5F;
    float x = p0.x + 8.0F;
    dl->AddRectFilled(ImVec2(x, cy - 25.0F), ImVec2(x + 4.0F, cy + 25.0F), kOrange, 2.0F);
    x += 12.0F;
    if (in.show_volcanoes) {
      // Drawn, not set in type: the embedded font's "▲" is a speck a few
      // pixels high, where the mark should stand as tall as the text beside it.
      const float half_h = kVolcanoMarkH * 0.5F;
      dl->AddTriangleFilled(ImVec2(x + kVolcanoMarkW * 0.5F, cy - half_h), ImVec2(x + kVolcanoMarkW, cy + half_h),
                            ImVec2(x, cy + half_h), kOrange);
      x += kVolcanoMarkW + 4.0F;
    }
    float y = p0.y + 7.0F + (inner_h - h1 - h2 - h3) * 0.5F;
    text::paint(ctx, *dl, ImVec2(x, y), text::Anchor::LeftTop, t1, 15.0F, p.text.u32());
    y += h1;
    text::paint(ctx, *dl, ImVec2(x, y), text::Anchor::LeftTop, t2, 13.0F, p.text_faint.u32());
    y += h2;
    if (!detail.empty()) {
      dl->AddText(font, 12.5F, ImVec2(x, y), p.text_muted.u32(), detail.data(), detail.data() + detail.size(), column_w);
    }
    vspace(kRowSpacing);
  }
}

}  // namespace

// [SECTION] the body

std::optional<SidebarAction> draw_sidebar(Context& ctx, const tesk_core::AppSnapshot& snap, const SidebarInput& in) {
  std::optional<SidebarAction> action;
  const theme::ThemePalette& p = *in.palette;
  title_row(ctx, p, action);
  vspace(6.0F);
  chips_row(ctx, p, snap, in.feeds);
  vspace(8.0F);
  // The tab clicked shows its list in this frame; the caller asks the store
  // for it.
  ListKind shown = snap.focus_kind();
  if (const auto clicked = draw_side_tabs(ctx, p, shown)) {
    shown = *clicked;
    action = SidebarAction{.kind = SidebarAction::Kind::Tab, .list = *clicked};
  }
  vspace(6.0F);

  std::optional<std::pair<ListKind, std::size_t>> sel;
  if (snap.selected_kind) sel = std::pair{*snap.selected_kind, snap.selected_index};
  const TabInfo& tab = tab_of(shown);
  if (tab.kind == ListKind::Station && snap.stations.empty()) {
    empty_hint(ctx, p, i18n::t(tab.empty_title), i18n::t(tab.empty_text));
    return action;
  }
  ImGui::PushID(static_cast<int>(tab.kind));
  if (ImGui::BeginChild("list", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground)) {
    switch (tab.kind) {
      case ListKind::Record:
        if (snap.records.empty()) empty_hint(ctx, p, i18n::t(tab.empty_title), i18n::t(tab.empty_text));
        record_list(ctx, snap, in, sel, action);
        break;
      case ListKind::Eew: {
        // Cancelled warnings and those without a position make no row.
        const std::vector<tesk_core::EewSidebarEntry> entries = tesk_core::eew_sidebar_entries(snap.eews, snap.clock());
        if (entries.empty()) empty_hint(ctx, p, i18n::t(tab.empty_title), i18n::t(tab.empty_text));
        eew_list(ctx, entries, in, sel, action);
        break;
      }
      case ListKind::Station:
        station_list(ctx, snap, in, sel, action);
        break;
      case ListKind::Volcano:
        if (snap.volcanoes.empty()) empty_hint(ctx, p, i18n::t(tab.empty_title), i18n::t(tab.empty_text));
        volcano_list(ctx, snap, in, sel, action);
        break;
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
  return action;
}

}  // namespace tesk_ui
