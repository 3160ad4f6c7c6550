/*
 * Draws the settings window anew each frame: a header, a rounded panel with the navigation column
 * beside the current page, and a footer with the buttons. draw_shell lays these out and runs
 * draw_nav first, which may change session.page, then draw_main, which paints the page's head and
 * scroll area and leaves the content to draw_content. Pages edit session.working_copy in place.
 * Requests travel outward through action, exchange_request and reset_request; the two flags are
 * raised here but not lowered, so the caller has to clear them.
 */
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_util/perf.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace tesk_ui::settings {

namespace i18n = tesk_ui::i18n;

namespace {

// The title and subtitle are source texts that double as translation keys. The glyph is compared
// by paint_icon, which draws some glyphs as shapes and others as text.
struct PageInfo {
  std::string_view glyph;
  std::string_view title;
  std::string_view subtitle;
  Rgba accent;
};

// Indexed by the numeric value of SettingsPage: draw_nav casts a row's index straight to the enum,
// so reordering rows here without the enum opens the wrong page.
constexpr std::array<PageInfo, 5> kPages = {{
    {"◎", "API与数据源", "接口开关、鉴权与连接状态", {98, 198, 255, 255}},
    {"☰", "通用设置", "主题、底图、窗口与定位", {158, 208, 255, 255}},
    {"♪", "音频", "音量与静音", {214, 165, 255, 255}},
    {"⚙", "高级", "走时表、缓存与配置路径", {174, 184, 204, 255}},
    {"ⓘ", "关于", "版本、致谢与版权", {255, 198, 109, 255}},
}};

// Recorder names, read with the same index as kPages; a page added there needs a name here, or the
// loop in draw_nav reads past the end.
constexpr std::array<std::string_view, 5> kNavNames = {"nav:0", "nav:1", "nav:2", "nav:3", "nav:4"};

// A page value beyond the table falls back to its last row: 7 gives min(7, 4) = 4.
const PageInfo& info_of(SettingsPage page) {
  return kPages[std::min<std::size_t>(static_cast<std::size_t>(page), kPages.size() - 1)];
}

// Paints `text` with its left edge at x and its vertical centre at cy.
void paint_left_centred(Context& ctx, ImDrawList* p, float x, float cy, std::string_view text, float size,
                        Rgba colour) {
  // The text is placed by its top, so half its height comes off: with cy at 100 and a height of 16
  // it starts at 92.
  paint_text(ctx, p, ImVec2(x, cy - text_extent(text, size).y * 0.5F), text, size, colour);
}

}  // namespace

// Leaves 60 points below the body, with a floor of 200: 600 available gives 540, while 230 would
// give 170 and is raised to 200. Below 260 the body stops shrinking and the room under it does
// instead.
float shell_body_height(float available_height) {
  return std::min(std::max(available_height - 52.0F - 8.0F, 200.0F), std::max(available_height, 200.0F));
}

// The fixed heights add up to 78 + 8 + 5 × (58 + 4) = 396 points. In a body lower than that the
// column scrolls, and paint_nav_scroll_cues marks the hidden items.
void draw_nav(Context& ctx, SettingsPage& page) {
  const SettingsChrome& c = CHROME;
  ImDrawList* p = ImGui::GetWindowDrawList();
  // The column's spacing is all its own (8 under the head, 4 under each
  // item): the toolkit adds none, or the last item falls off the panel.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, 0.0F));
  // Read before the Dummy, which moves the cursor on; the head is painted over the space that the
  // Dummy reserves.
  const ImVec2 head_min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(228.0F, 78.0F));
  const ImRect head(head_min, ImVec2(head_min.x + 228.0F, head_min.y + 78.0F));
  paint_left_centred(ctx, p, head.Min.x + 18.0F, head.GetCenter().y, i18n::t("应用设置"), 15.0F, c.text);
  paint_fade_rule(p, head, 12.0F);
  ImGui::Dummy(ImVec2(0.0F, 8.0F));
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    const PageInfo& info = kPages[i];
    // A left margin of 10; with the 208-point item it leaves 10 of the column's 228 at the right.
    ImGui::Dummy(ImVec2(10.0F, 58.0F));
    ImGui::SameLine(0.0F, 0.0F);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + 208.0F, min.y + 58.0F);
    // The buttons share the label "##nav", so the index is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("##nav", ImVec2(208.0F, 58.0F));
    const bool hovered = ImGui::IsItemHovered();
    // Has to follow the button directly: it records the rectangle of the last item, and any Dummy
    // in between would take its place.
    record_last_item(kNavNames[i]);
    ImGui::PopID();
    // Assigned before `selected` is worked out, so the clicked item is already painted as selected
    // in this frame.
    if (clicked) page = static_cast<SettingsPage>(i);
    const bool selected = static_cast<std::size_t>(page) == i;
    if (selected) {
      // A white veil first, then the page's accent over it; both are translucent, so the panel
      // still shows through.
      p->AddRectFilled(min, max, IM_COL32(255, 255, 255, 26), 10.0F);
      p->AddRectFilled(min, max, info.accent.with_alpha(36).u32(), 10.0F);
      p->AddRect(ImVec2(min.x + 0.5F, min.y + 0.5F), ImVec2(max.x - 0.5F, max.y - 0.5F),
                 info.accent.with_alpha(110).u32(), 10.0F, 0, 1.0F);
      // Starts and ends 10 points in, which is the corner radius, so the highlight stays on the
      // straight part of the top edge.
      p->AddLine(ImVec2(min.x + 10.0F, min.y + 1.0F), ImVec2(max.x - 10.0F, min.y + 1.0F),
                 IM_COL32(255, 255, 255, 46), 1.0F);
    } else if (hovered) {
      p->AddRectFilled(min, max, IM_COL32(255, 255, 255, 16), 10.0F);
    }
    const float cy = (min.y + max.y) * 0.5F;
    // The glyphs in kPages are drawn as shapes, whose width is the size itself: 16 wide puts the
    // centre at 14 + 8 = 22, so the icon spans 14 to 30 and the title follows at 38.
    const float glyph_w = icon_width(info.glyph, 16.0F);
    paint_icon(ctx, p, ImVec2(min.x + 14.0F + glyph_w * 0.5F, cy), info.glyph, 16.0F,
               selected ? info.accent : c.text_dim);
    paint_left_centred(ctx, p, min.x + 38.0F, cy - 8.0F, i18n::t(info.title), 13.5F,
                       selected ? c.text : c.text_muted);
    paint_left_centred(ctx, p, min.x + 38.0F, cy + 9.0F, i18n::t(info.subtitle), 10.5F, c.text_dim);
    ImGui::Dummy(ImVec2(0.0F, 4.0F));
  }
  ImGui::PopStyleVar();
}

namespace {

// Call it inside the navigation child and after draw_nav: it reads the scroll state of the current
// window, and its fades must be painted over the items.
void paint_nav_scroll_cues() {
  // The column scrolls with the wheel but has no bar: where items lie past an
  // edge, the edge fades out under a chevron pointing at them.
  const float max_y = ImGui::GetScrollMaxY();
  // Less than half a point of overflow counts as none, so rounding does not bring up a cue.
  // Written as a negation, the test also returns for NaN.
  if (!(max_y > 0.5F)) return;
  const float y = ImGui::GetScrollY();
  const SettingsChrome& c = CHROME;
  // The visible part of the child, which stays put while the items scroll, so the cues stick to
  // the edges.
  const ImRect inner = ImGui::GetCurrentWindow()->InnerRect;
  ImDrawList* p = ImGui::GetWindowDrawList();
  // The panel's fill is translucent over the window's: the fade ends in what
  // the two make together.
  const float a = static_cast<float>(c.panel_fill.a) / 255.0F;
  // Ordinary "over" blending per channel. In the dark theme a is 102 / 255 = 0.4, so red becomes 2
  // × 0.6 + 36 × 0.4 = 15.6, rounded to 16.
  const auto mix = [a](std::uint8_t under, std::uint8_t over) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(under) * (1.0F - a) + static_cast<float>(over) * a));
  };
  const Rgba ground{mix(c.window_fill.r, c.panel_fill.r), mix(c.window_fill.g, c.panel_fill.g),
                    mix(c.window_fill.b, c.panel_fill.b), 255};
  const ImU32 solid = ground.u32();
  // Same colour with no opacity: the gradient then changes in opacity alone and does not pass
  // through another tint.
  const ImU32 clear = ground.with_alpha(0).u32();
  const auto cue = [&](bool below) {
    constexpr float kHeight = 28.0F;
    // The margin of 10 and the width of 208 repeat the item geometry in draw_nav; change them
    // together.
    const float x0 = inner.Min.x + 10.0F;
    const float x1 = x0 + 208.0F;
    const ImRect r = below ? ImRect(x0, inner.Max.y - kHeight, x1, inner.Max.y)
                           : ImRect(x0, inner.Min.y, x1, inner.Min.y + kHeight);
    // The corners go clockwise from the top left, so the first two colours are the top edge and
    // the last two the bottom one. The solid side is the one at the panel's edge.
    p->AddRectFilledMultiColor(r.Min, r.Max, below ? clear : solid, below ? clear : solid, below ? solid : clear,
                               below ? solid : clear);
    // At the right, clear of the titles the fade covers.
    const ImVec2 m(r.Max.x - 20.0F, below ? r.Max.y - 10.0F : r.Min.y + 10.0F);
    // Screen y grows downward: a positive tip puts the middle point lower than the ends, so the
    // chevron points down, and a negative one turns it over.
    const float tip = below ? 3.5F : -3.5F;
    const ImVec2 chevron[3] = {ImVec2(m.x - 7.0F, m.y - tip), ImVec2(m.x, m.y + tip), ImVec2(m.x + 7.0F, m.y - tip)};
    p->AddPolyline(chevron, 3, c.text_muted.u32(), 0, 2.0F);
    if (ITEM_RECORDER != nullptr) ITEM_RECORDER->record(below ? "nav_more_below" : "nav_more_above", r);
  };
  // With a range of 100, offset 0 shows the lower cue alone, 50 shows both and 100 the upper one
  // alone.
  if (y < max_y - 0.5F) cue(true);
  if (y > 0.5F) cue(false);
}

}  // namespace

void draw_main(Context& ctx, SettingsSession& session, float body_height, const FeedStatus& feeds,
               ActionSlot& action, bool& exchange_request) {
  const SettingsChrome& c = CHROME;
  const PageInfo& info = info_of(session.page);
  ImDrawList* p = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 head_min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 78.0F));
  const ImRect head(head_min, ImVec2(head_min.x + width, head_min.y + 78.0F));
  const float cy = head.GetCenter().y;
  // The square is centred on 36 and so spans 18 to 54, which leaves 8 points before the title at
  // 62.
  const ImVec2 sq_min(head.Min.x + 36.0F - 18.0F, cy - 18.0F);
  p->AddRectFilled(sq_min, ImVec2(sq_min.x + 36.0F, sq_min.y + 36.0F), info.accent.with_alpha(34).u32(), 8.0F);
  paint_icon(ctx, p, ImVec2(head.Min.x + 36.0F, cy), info.glyph, 18.0F, info.accent);
  // The page head keeps the source texts; the navigation shows them translated.
  paint_left_centred(ctx, p, head.Min.x + 62.0F, cy - 9.0F, info.title, 16.0F, c.text);
  paint_left_centred(ctx, p, head.Min.x + 62.0F, cy + 10.0F, info.subtitle, 11.5F, c.text_dim);
  paint_fade_rule(p, head, 14.0F);

  // What the head leaves of the body: 540 - 78 - 4 = 458. draw_shell passes at least 200, which
  // gives 118, so the floor of 64 matters for other callers.
  const float scroll_height = std::max(body_height - 78.0F - 4.0F, 64.0F);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("##settings_scroll", ImVec2(width, scroll_height), false)) {
    if (ITEM_RECORDER != nullptr) {
      const ImVec2 at = ImGui::GetWindowPos();
      const ImVec2 size = ImGui::GetWindowSize();
      ITEM_RECORDER->record("scroll_area", ImRect(at, ImVec2(at.x + size.x, at.y + size.y)));
    }
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    // The content frame's 16-point margins. The toolkit has an indent for
    // the left one only; the right one narrows the window's work area while
    // the page draws, so rows that end "at the right edge" end inside it.
    ImGui::Indent(16.0F);
    ImGuiWindow* scroll = ImGui::GetCurrentWindow();
    const float work_right = scroll->WorkRect.Max.x;
    const float region_right = scroll->ContentRegionRect.Max.x;
    // Toolkit calls measure against one rectangle or the other, so both are narrowed alike. The
    // lower bound keeps a width of at least one point when the window is very narrow.
    scroll->WorkRect.Max.x = std::max(work_right - 16.0F, scroll->DC.CursorPos.x + 1.0F);
    scroll->ContentRegionRect.Max.x = std::max(region_right - 16.0F, scroll->DC.CursorPos.x + 1.0F);
    if (ITEM_RECORDER != nullptr) {
      ITEM_RECORDER->record("page_content", ImRect(ImVec2(scroll->DC.CursorPos.x, scroll->WorkRect.Min.y),
                                                   ImVec2(scroll->WorkRect.Max.x, scroll->WorkRect.Max.y)));
    }
    // A tiny negative width means "up to the right edge", which is the narrowed one here. Controls
    // that set their own next width override it.
    ImGui::PushItemWidth(-FLT_MIN);
    // The lists and tooltips the page opens take their padding from here:
    // the panes' own none would put a list's last entry on its border.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0F, 6.0F));
    draw_content(ctx, session, feeds, action, exchange_request);
    ImGui::PopStyleVar();
    ImGui::PopItemWidth();
    // Put back from the saved values: the bound above may have moved the edges by less than 16, so
    // adding 16 could overshoot.
    scroll->WorkRect.Max.x = work_right;
    scroll->ContentRegionRect.Max.x = region_right;
    ImGui::Unindent(16.0F);
    ImGui::Dummy(ImVec2(0.0F, 16.0F));
  }
  // EndChild is due even when BeginChild returned false; only the content is skipped in that case.
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// Sends the frame to the page named by session.page. session.working_copy must hold a config, as
// it is dereferenced without a check.
void draw_content(Context& ctx, SettingsSession& session, const FeedStatus& feeds, ActionSlot& action,
                  bool& exchange_request) {
  // The diagnosis is moved out of the session, which holds none until the end of this function.
  // Only draw_general receives these three locals; on the other pages they go back unchanged.
  std::optional<std::string> diagnosis = std::exchange(session.diagnosis, std::nullopt);
  std::optional<PickTarget> pick = session.pick_target;
  bool capture = session.capture_view_requested;
  tesk_config::AppConfig& config = *session.working_copy;
  switch (session.page) {
    case SettingsPage::Sources:
      // Raised only, so a request already pending from the caller survives a frame without a
      // click.
      if (draw_sources(ctx, config, session.login_key, session.exchanging, feeds)) exchange_request = true;
      break;
    case SettingsPage::General:
      draw_general(ctx, config, diagnosis, pick, capture);
      break;
    case SettingsPage::Audio:
      draw_audio(ctx, config, action);
      break;
    case SettingsPage::Advanced:
      draw_advanced(ctx, config, action);
      break;
    case SettingsPage::About:
      draw_about(ctx, session.logo_texture);
      break;
  }
  session.diagnosis = std::move(diagnosis);
  session.pick_target = pick;
  session.capture_view_requested = capture;
}

void draw_shell(Context& ctx, SettingsSession& session, const FeedStatus& feeds, ActionSlot& action,
                bool& exchange_request, bool& reset_request) {
  const SettingsChrome& c = CHROME;
  // Header.
  ImGui::Dummy(ImVec2(0.0F, 6.0F));
  ImGui::Indent(4.0F);
  text_sized(ctx, i18n::t("设置中心"), 22.0F, c.text, true);
  text_sized(ctx, i18n::t("Quorvel · 左侧分类与右侧内容合并为同一玻璃面板"), 12.0F, c.text_dim);
  ImGui::Unindent(4.0F);
  ImGui::Dummy(ImVec2(0.0F, 6.0F));

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float body_w = std::max(avail.x, 100.0F);
  // A status line makes the footer taller: the body gives up that height, so
  // the buttons stay inside the window.
  float status_extra = 0.0F;
  if (session.status) {
    const std::string& st = *session.status;
    status_extra = font_for(ctx, 11.5F)
                       ->CalcTextSizeA(11.5F, FLT_MAX, std::max(avail.x - 28.0F, 40.0F), st.data(),
                                       st.data() + st.size())
                       .y +
                   2.0F + 4.0F;
  }
  const float body_h = shell_body_height(avail.y - status_extra);

  // Body: navigation, a hair line, the page.
  const ImVec2 body_min = ImGui::GetCursorScreenPos();
  const ImVec2 body_max(body_min.x + body_w, body_min.y + body_h);
  if (ITEM_RECORDER != nullptr) ITEM_RECORDER->record("settings_body", ImRect(body_min, body_max));
  // The parent's draw list: child windows render after it, so this panel lies beneath both of them
  // although the pointer is used again later.
  ImDrawList* p = ImGui::GetWindowDrawList();
  p->AddRectFilled(body_min, body_max, c.panel_fill.u32(), 14.0F);
  p->AddRect(body_min, body_max, c.stroke.u32(), 14.0F, 0, 1.0F);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, ImGui::GetStyle().ItemSpacing.y));
  if (ImGui::BeginChild("##settings_nav", ImVec2(228.0F, body_h), false, ImGuiWindowFlags_NoScrollbar)) {
    draw_nav(ctx, session.page);
    paint_nav_scroll_cues();
  }
  ImGui::EndChild();
  ImGui::SameLine(0.0F, 0.0F);
  const ImVec2 line_at = ImGui::GetCursorScreenPos();
  p->AddRectFilled(line_at, ImVec2(line_at.x + 1.0F, line_at.y + body_h), c.divider.u32());
  ImGui::Dummy(ImVec2(1.0F, body_h));
  ImGui::SameLine(0.0F, 0.0F);
  // Ends the item spacing only. The zero window padding still applies to the page's child, until
  // draw_main sets another for the page's popups.
  ImGui::PopStyleVar();
  // 229 is the column's 228 plus the line's 1: a body of 800 leaves 571 for the page.
  const float main_w = std::max(body_w - 229.0F, 1.0F);
  if (ImGui::BeginChild("##settings_main", ImVec2(main_w, body_h), false, ImGuiWindowFlags_NoScrollbar)) {
    draw_main(ctx, session, body_h, feeds, action, exchange_request);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  ImGui::Dummy(ImVec2(0.0F, 6.0F));

  // Footer.
  const ImVec2 foot_min = ImGui::GetCursorScreenPos();
  const float foot_w = ImGui::GetContentRegionAvail().x;
  // The footer's background needs a height that is known only once its content is laid out. The
  // content goes to channel 1 and the background later to channel 0, which the merge puts
  // underneath.
  p->ChannelsSplit(2);
  p->ChannelsSetCurrent(1);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0.0F, 8.0F));
  ImGui::Indent(14.0F);
  if (session.status) {
    text_wrapped(ctx, *session.status, 11.5F, c.text_dim);
    ImGui::Dummy(ImVec2(0.0F, 2.0F));
  }
  const float row_left = ImGui::GetCursorPosX();
  if (glass_btn(ctx, "恢复默认", false)) reset_request = true;
  ImGui::SameLine(0.0F, 8.0F);
  const float row_y = ImGui::GetCursorPosY();
  // Lowers the checkbox towards the middle of the 40-point buttons; row_y keeps the row's top so
  // that the right-hand buttons can return to it.
  ImGui::SetCursorPosY(row_y + 8.0F);
  captioned_checkbox(ctx, "keep_open", i18n::t("保存后不关闭"), 12.0F, c.text_muted, session.keep_open);
  // The three buttons sit at the right end: measured, then placed.
  const float spacing = 6.0F;
  // Labels and the primary flag must match the glass_btn calls below, or the buttons miss the
  // right end. With captions that fit the minimum widths the sum is 76 + 76 + 108 + 12 = 272.
  const float buttons_w = glass_btn_width("取消", false) + glass_btn_width("应用", false) +
                          glass_btn_width("保存全部", true) + 2.0F * spacing;
  ImGui::SameLine();
  // row_left is already 14 inside the footer, so taking off 28 ends the buttons 14 short of its
  // right edge. In a narrow window they stay after the checkbox instead of covering it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), row_left + foot_w - 28.0F - buttons_w));
  ImGui::SetCursorPosY(row_y);
  if (glass_btn(ctx, "取消", false)) action = CancelAction{};
  ImGui::SameLine(0.0F, spacing);
  // The action carries a clone, so the working copy stays with the session, which remains open
  // after this button.
  if (glass_btn(ctx, "应用", false)) action = SaveAction{.config = session.working_copy->clone(), .close = false};
  ImGui::SameLine(0.0F, spacing);
  if (glass_btn(ctx, "保存全部", true)) {
    action = SaveAction{.config = session.working_copy->clone(), .close = !session.keep_open};
  }
  ImGui::Unindent(14.0F);
  ImGui::Dummy(ImVec2(0.0F, 8.0F));
  // Closing the group makes the whole footer the last item; its rectangle then gives the bottom
  // edge for the background.
  ImGui::EndGroup();
  p->ChannelsSetCurrent(0);
  const ImVec2 foot_max(foot_min.x + foot_w, ImGui::GetItemRectMax().y);
  p->AddRectFilled(foot_min, foot_max, c.footer_fill.u32(), 10.0F);
  p->AddRect(foot_min, foot_max, c.divider.u32(), 10.0F, 0, 1.0F);
  p->ChannelsMerge();
}

}  // namespace tesk_ui::settings
