#pragma once
// Small configuration documents shared by the reader tests.

#include <string>
#include <string_view>

namespace tesk_config::test {

// The smallest base document that reads: every required section and key.
inline constexpr std::string_view kMinimalBase = R"([ui]
theme = "dark"
show_nied_clock = false
sidebar_default_tab = "eew"
intensity_scale = "auto"

[map]
tile_base = "https://tiles.example"
tile_source = "arcwob"
default_lon = 120.0
default_lat = 30.0
default_zoom = 6.8

[audio]
event_pack = "kova"
countdown_pack = "countdown"
master_volume = 0.8
countdown_volume = 1.0
mute = false

[travel]
primary = "jma2001"
fallback = "ak135"
linear_last_resort = true

[local]

[sources.tesk]
[sources.wolfx]
[sources.p2pquake]
)";

// kMinimalBase with `extra` appended (new tables or keys of the last table).
inline std::string base_with(std::string_view extra) {
  std::string doc(kMinimalBase);
  doc += extra;
  return doc;
}

// kMinimalBase with the first `from` replaced by `to`.
inline std::string base_replacing(std::string_view from, std::string_view to) {
  std::string doc(kMinimalBase);
  const auto at = doc.find(from);
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

}  // namespace tesk_config::test
