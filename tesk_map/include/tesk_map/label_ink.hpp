#pragma once
// Texts drawn straight onto the map beside markers (warning, station and
// volcano labels): their colours, chosen from the map's ground so that they
// read in either theme, and the one path that draws them. Plain values;
// user-interface thread.

#include <string_view>

#include <imgui.h>

#include "tesk_map/basemap_style.hpp"

namespace tesk_map::overlay {

// The keeper of the window's font atlas, which holds only the characters it
// was told of. The map tells it every text it is about to draw, so that a
// character drawn nowhere else (a place name's, a station's "5弱") is
// rasterised for the next frame instead of showing as a box.
class GlyphSink {
 public:
  virtual ~GlyphSink() = default;
  virtual void need(std::string_view utf8) = 0;
};

// On the dark map the texts are plain white; on a light map white cannot be
// read, so they are dark with a light one-pixel halo that keeps them apart
// from lines and markers beneath.
struct LabelInk {
  ImU32 text = IM_COL32_WHITE;
  ImU32 halo = 0;  // none when fully transparent
  // Told of every text drawn with this ink; none where the atlas is fixed
  // (tools, tests of placement).
  GlyphSink* glyphs = nullptr;
};
LabelInk label_ink(Rgba map_bg);

// `text` at `size` with its top-left corner at `pos`, halo first. Every text
// the map draws goes through here.
void paint_label_text(ImDrawList& painter, float size, ImVec2 pos, const LabelInk& ink, std::string_view text);

}  // namespace tesk_map::overlay
