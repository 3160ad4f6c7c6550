#pragma once
// Decoders for image bodies from outside the program (map tiles, station
// images). Each uses the system library made for untrusted input and reads
// the header before it allocates anything for pixels; a body that fails in
// any way, or only in part, gives no image rather than what was read so far.
// The guards of image_bounds.hpp belong in front of these. Pure functions,
// any thread; built into the decoder process (and the fuzz targets and
// benchmarks that run its decode), never into the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tesk_util/image.hpp"

namespace tesk_util::image {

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
