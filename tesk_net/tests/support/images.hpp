#pragma once
// Small GIF and PNG files made by the tests themselves (giflib's encoder and
// stb's PNG writer), and a raw PNG chunk writer for crafted files.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tesk_net/sources/station_image.hpp"

namespace tesk_test {

using tesk_net::sources::stations::Rgb;

struct GifPlan {
  int width = 0;   // the picture
  int height = 0;
  int left = 0;    // the frame inside it
  int top = 0;
  int frame_width = 0;   // 0: the picture's
  int frame_height = 0;
  std::vector<Rgb> palette;        // global; padded to a power of two
  std::vector<Rgb> local_palette;  // empty: none
  std::vector<std::uint8_t> indices;  // frame rows
  bool interlace = false;
  int transparent = -1;
};
std::string make_gif(const GifPlan& plan);

// Three or four channels per pixel, row by row.
std::string make_png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels);
// A PNG of one colour.
std::string solid_png(int width, int height, Rgb colour);

// PNG pieces for crafted files: the signature and one chunk with its CRC.
std::string png_signature();
std::string png_chunk(const std::string& type, const std::string& data);
std::string png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type, bool interlace = false);
// zlib data of `raw`.
std::string deflate_bytes(const std::string& raw);

inline std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tesk_test
