#pragma once
// The vector basemap's load state as the splash and the load banner show it:
// the basemap's status (same byte values) and its status text. A plain value
// the main window reads from the map's basemap every frame.

#include <cstdint>
#include <string>

namespace tesk_ui {

enum class BasemapLoad : std::uint8_t { Idle = 0, Loading = 1, WorldReady = 2, Done = 3, Failed = 4 };

struct BasemapProgress {
  BasemapLoad status = BasemapLoad::Idle;
  std::string text;  // the loader's own words, shown untranslated; may be empty
};

}  // namespace tesk_ui
