// The sound catalog reader on arbitrary text: it must never crash, and input
// it accepts must name only packs and events it can look up again.
#include "tesk_audio/catalog.hpp"

#include "tesk_util/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Loading refuses invalid UTF-8 before parsing; parse sees only valid text.
  if (!tesk_util::text::is_valid_utf8(text)) return 0;
  const auto cat = tesk_audio::catalog::SoundCatalog::parse(text);
  if (!cat) return 0;
  for (const auto& [pack, def] : cat->packs) {
    for (const auto& [event, path] : def.events) {
      if (cat->event_rel_path(pack, event) != path) std::abort();
    }
  }
  return 0;
}
