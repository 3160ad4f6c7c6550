#pragma once
// The pictures an image decode gives back (tesk_util/decoder.hpp): plain
// values, any thread.

#include <array>
#include <cstdint>
#include <vector>

namespace tesk_util::image {

// 8-bit samples, rows top to bottom without padding: `channels` bytes a
// pixel (3: red, green, blue; 4: and straight alpha).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> samples;
};

// The first frame of a GIF, as indices into its palette.
struct GifFrame {
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> indices;  // width × height, rows in picture order
  std::array<std::array<std::uint8_t, 3>, 256> palette{};  // the frame's own, else the global one
  int transparent = -1;  // the index that shows nothing, or -1
};

}  // namespace tesk_util::image
