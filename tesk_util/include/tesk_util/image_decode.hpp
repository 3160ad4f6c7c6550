#pragma once
// Decoders for image bodies from outside the program (map tiles, station
// images). Each uses the system library made for untrusted input and reads
// the header before it allocates anything for pixels; a body that fails in
// any way, or only in part, gives no image rather than what was read so far.
// The guards of image_bounds.hpp belong in front of these. Pure functions,
// any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

enum class Layout : std::uint8_t { Rgb, Rgba };

// A JPEG of sides within 1..`max_side`; any colour space the library knows
// (greyscale, YCbCr, RGB, Adobe CMYK and YCCK). Stops at once when the data
// goes past `max_scans` scans or the library reports corrupt data.
std::optional<Pixels> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t max_side, std::size_t max_scans,
                                  Layout layout);

// A PNG of sides within 1..`max_side`, any colour type and depth; 16-bit
// samples keep their high byte, palette and transparency entries expand to
// colours and alpha, and no gamma or colour-space conversion is applied: the
// samples are the file's own. With `Layout::Rgb` alpha is dropped, not
// composited.
std::optional<Pixels> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side, Layout layout);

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

// Both the picture and the frame have sides within 1..`max_side`, and the
// frame lies inside the picture; the frame has a palette.
std::optional<GifFrame> decode_gif_frame(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

// A WebP still of sides within 1..`max_side`, or the first frame of an
// animation on a clear canvas of that size at most; RGBA. A body whose
// bitstream does not match the sizes its container announces gives none.
std::optional<Pixels> decode_webp(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

// The first frame of a GIF on a clear RGBA picture of the GIF's size, its
// transparent index clear as well.
Pixels gif_to_rgba(const GifFrame& frame);

}  // namespace tesk_util::image
