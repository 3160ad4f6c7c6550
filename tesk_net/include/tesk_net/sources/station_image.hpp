#pragma once
// Station images from the network (the NIED monitor's GIF, the MSIL PNG
// tiles), decoded only as far as sampling single pixels needs.
//
// Both arrive from servers outside the program, so every body is treated as
// hostile: its length and the size in its header are checked before anything
// is allocated for the pixels, and a PNG's compressed data must not inflate
// beyond what its header announces. A body that fails any check is no image;
// nothing here throws or aborts. Pure functions and plain values, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tesk_util/decoder.hpp"

namespace tesk_net::sources::stations {

// The monitor image is about 350 × 400 pixels and a tile 256 × 256; anything
// far larger is not one of them.
inline constexpr std::size_t kMaxImageBytes = std::size_t{4} << 20;
inline constexpr std::uint32_t kMaxImageSide = 2048;
static_assert(kMaxImageSide <= tesk_util::decoder::kMaxSide);
// What one decode may allocate, the image libraries' own allocations
// included: the largest picture as RGB and a few MiB for the libraries'
// tables and buffers. A body that asks for more is no image.
inline constexpr std::size_t kDecodeBudgetBytes =
    std::size_t{kMaxImageSide} * kMaxImageSide * 3 + (std::size_t{8} << 20);

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An 8-bit RGB picture, or an indexed one with its palette (a GIF keeps its
// indices: only the sampled pixels are ever looked up).
class StationImage {
 public:
  // `rgb` holds three bytes per pixel, row by row.
  static StationImage from_rgb(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb);
  // `indices` covers the frame at (`left`, `top`) of `frame_width` ×
  // `frame_height` inside the `width` × `height` picture; pixels outside the
  // frame are black.
  static StationImage from_indexed(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                                   std::uint32_t top, std::uint32_t frame_width, std::uint32_t frame_height,
                                   std::vector<std::uint8_t> indices, const std::array<Rgb, 256>& palette);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The colour at (`x`, `y`); black outside the picture.
  Rgb pixel(std::uint32_t x, std::uint32_t y) const;

 private:
  StationImage() = default;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool indexed_ = false;
  std::uint32_t left_ = 0;
  std::uint32_t top_ = 0;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  std::vector<std::uint8_t> data_;
  std::array<Rgb, 256> palette_{};
};

// Each decodes in a decoder process (tesk_util/decoder.hpp), the program's
// station pool unless one is given (never behind the map's tiles), within
// kDecodeBudgetBytes: a body that crashes the decoder, overruns or times out
// is no image. A decode blocks its caller up to the pool's limits: feed
// tasks hand it to the run time's pool for blocking work.
//
// The first image of a GIF with its palette (the local one when present);
// transparent pixels are black.
std::optional<StationImage> decode_gif(std::span<const std::uint8_t> bytes);
std::optional<StationImage> decode_gif(std::span<const std::uint8_t> bytes, tesk_util::decoder::Pool& pool);
// A PNG, converted to 8-bit RGB with alpha dropped.
std::optional<StationImage> decode_png(std::span<const std::uint8_t> bytes);
std::optional<StationImage> decode_png(std::span<const std::uint8_t> bytes, tesk_util::decoder::Pool& pool);
// Recognises GIF or PNG from the content; anything else is no image.
std::optional<StationImage> decode_station_image(std::span<const std::uint8_t> bytes);

}  // namespace tesk_net::sources::stations
