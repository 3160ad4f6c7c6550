#pragma once
// A child area of the map area at a fixed rectangle: the common frame of the
// panels drawn over the map. Private to tesk_ui.

#include <imgui.h>
#include <imgui_internal.h>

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

}  // namespace tesk_ui::detail
