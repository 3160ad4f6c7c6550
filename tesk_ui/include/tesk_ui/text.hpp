#pragma once
// Text drawing that keeps the font atlas complete: each helper notes the
// glyphs of its text with the context before the toolkit lays it out.
// User-interface thread, inside a frame.

#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <string_view>

namespace tesk_ui {

// A line of text at the cursor, like ImGui::TextUnformatted.
void label(Context& ctx, std::string_view text);

// Text centred horizontally in the current window's content region.
void centered_label(Context& ctx, std::string_view text);

}  // namespace tesk_ui
