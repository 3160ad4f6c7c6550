#pragma once
// A child area of the map area at a fixed rectangle: the common frame of the
// panels drawn over the map. Private to tesk_ui.

#include "tesk_ui/settings/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string_view>

namespace tesk_ui::detail {

// Opens a borderless, unscrolled child at `rect`; `inputs` false lets the
// pointer through to the map. Always pair with `end_overlay`.
inline bool begin_overlay(const char* id, const ImRect& rect, bool inputs, ImVec2 padding = ImVec2(0, 0)) {
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (!inputs) flags |= ImGuiWindowFlags_NoInputs;
  const ImVec2 size(ImMax(rect.GetWidth(), 1.0F), ImMax(rect.GetHeight(), 1.0F));
  return ImGui::BeginChild(id, size, false, flags);
}

inline void end_overlay() {
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// What a panel covers, for tools and tests that check what lies over what.
inline void record_overlay(std::string_view name, const ImRect& rect) {
  if (settings::ITEM_RECORDER != nullptr) settings::ITEM_RECORDER->record(name, rect);
}

// The room kept between two panels over the map.
inline constexpr float kPanelGap = 8.0F;

// Whether `a` and `b` share some of their width.
inline bool share_width(const ImRect& a, const ImRect& b) { return a.Min.x < b.Max.x && b.Min.x < a.Max.x; }

// The left column (the warning header and the tsunami card under it): 12
// points in from the map's top-left corner, 364 wide.
inline ImRect left_column_span(const ImRect& area) {
  return {ImVec2(area.Min.x + 12.0F, area.Min.y + 12.0F), ImVec2(area.Min.x + 376.0F, area.Max.y)};
}

// How far down the left column may reach: above the clocks and countdown
// (`hud`) where they share its width, else to 4 points above the map's
// bottom.
inline float left_column_floor(const ImRect& area, const ImRect& hud) {
  return share_width(left_column_span(area), hud) ? hud.Min.y - kPanelGap : area.Max.y - 4.0F;
}

// Where a card anchored to the map's top-right corner goes: 12 points in from
// the right edge, `top` below the map's top; but when that would reach into
// `left_column` (the warning header and the notice stacked under it), below
// the column instead, so a narrow map hides none of the warning's text. None
// when the card would then reach the clocks and countdown (`hud`) or the
// map's bottom: it does not fit this frame.
inline std::optional<ImRect> place_right_card(const ImRect& area, ImVec2 size, float top,
                                              const std::optional<ImRect>& left_column, const ImRect& hud) {
  const float right = area.Max.x - 12.0F;
  float y = area.Min.y + top;
  const float left = right - size.x;
  if (left_column && left < left_column->Max.x + kPanelGap && y < left_column->Max.y + kPanelGap) {
    y = left_column->Max.y + kPanelGap;
  }
  const ImRect rect(ImVec2(left, y), ImVec2(right, y + size.y));
  const float floor = share_width(rect, hud) ? hud.Min.y - kPanelGap : area.Max.y - 4.0F;
  if (rect.Max.y > floor) return std::nullopt;
  return rect;
}

}  // namespace tesk_ui::detail
