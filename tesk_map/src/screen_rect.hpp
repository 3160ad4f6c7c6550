#pragma once

#include <imgui.h>

namespace tesk_map::overlay {

// True when p lies within r grown by margin on every side: markers and
// labels are hit a little outside their drawn box.
inline bool inside_grown(const ImRect& r, ImVec2 p, float margin) {
  return p.x >= r.Min.x - margin && p.x <= r.Max.x + margin && p.y >= r.Min.y - margin &&
         p.y <= r.Max.y + margin;
}

}  // namespace tesk_map::overlay
