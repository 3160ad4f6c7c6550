#pragma once
// The failure of loading a travel table. A plain value; any thread.

#include <string>

namespace tesk_travel {

struct TravelError {
  enum class Kind { Io, Json, EmptyGrid };

  Kind kind = Kind::Io;
  // The file error's text for Io, the reader's message for Json, empty otherwise.
  std::string detail;

  static TravelError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static TravelError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static TravelError empty_grid() { return {Kind::EmptyGrid, {}}; }

  // "io: …", "json: …" or "表为空或网格无效".
  std::string display() const;

  friend bool operator==(const TravelError&, const TravelError&) = default;
};

}  // namespace tesk_travel
