#pragma once
// The sound catalog "sound/catalog.json": for every sound pack, which audio
// file (relative to the "sound" directory) belongs to which named event.
// Loaded once by the audio engine at start-up and only read afterwards; a
// plain value owned by the engine on the user-interface thread.

#include "tesk_util/error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_audio::catalog {

using TextMap = std::map<std::string, std::string, std::less<>>;

struct PackDef {
  std::optional<std::string> license;  // kept, not used
  std::optional<std::string> source;   // kept, not used
  std::optional<std::string> dir;      // kept, not used: event paths are not joined to it
  TextMap events;                      // event name -> path relative to "sound"
};

struct SoundCatalog {
  std::uint32_t version = 0;
  TextMap routing;  // only "default_eew" is read
  std::map<std::string, PackDef, std::less<>> packs;

  // Reads and parses the file; errors: "read {path}" with the OS error, or the
  // reader's message with line and column.
  static tesk_util::Result<SoundCatalog> load(const std::filesystem::path& path);
  // Parses catalog text (already valid UTF-8).
  static tesk_util::Result<SoundCatalog> parse(std::string_view text);

  // The relative path stored for the event in the pack; none when either is absent.
  std::optional<std::string> event_rel_path(std::string_view pack, std::string_view event) const;
};

}  // namespace tesk_audio::catalog
