#pragma once
// The colours of texts drawn straight onto the map beside markers (warning,
// station and volcano labels), chosen from the map's ground so that they read
// in either theme. Plain values; user-interface thread.

#include <string_view>

#include <imgui.h>

#include "tesk_map/basemap_style.hpp"

namespace tesk_map::overlay {

// On the dark map the texts are plain white; on a light map white cannot be
// read, so they are dark with a light one-pixel halo that keeps them apart
// from lines and markers beneath.
struct LabelInk {
  ImU32 text = IM_COL32_WHITE;
  ImU32 halo = 0;  // none when fully transparent
};
LabelInk label_ink(Rgba map_bg);

// `text` at `size` with its top-left corner at `pos`, halo first.
void paint_label_text(ImDrawList& painter, float size, ImVec2 pos, const LabelInk& ink, std::string_view text);

}  // namespace tesk_map::overlay
