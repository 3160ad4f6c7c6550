#pragma once
// A child area of the map area at a fixed rectangle: the common frame of the
// panels drawn over the map. Private to tesk_ui.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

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

// Where a card anchored to the map's top-right corner goes: 12 points in from
// the right edge, `top` below the map's top; but when that would reach into
// `left_column` (the warning header and the notice stacked under it), below
// the column instead, so a narrow map hides none of the warning's text.
inline ImRect place_right_card(const ImRect& area, ImVec2 size, float top, const std::optional<ImRect>& left_column) {
  // The room the tsunami card leaves under the header column.
  constexpr float kGap = 8.0F;
  const float right = area.Max.x - 12.0F;
  float y = area.Min.y + top;
  const float left = right - size.x;
  if (left_column && left < left_column->Max.x + kGap && y < left_column->Max.y + kGap) {
    y = left_column->Max.y + kGap;
  }
  return {ImVec2(left, y), ImVec2(right, y + size.y)};
}

}  // namespace tesk_ui::detail
