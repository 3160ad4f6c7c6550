#pragma once
// The program's logo, built into the program (resources/icon/quorvel.png at
// build time): the window icon, and later the splash and settings textures.
// Decoding is pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk_ui {

// Straight (unmultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

namespace brand {

// The embedded PNG bytes.
std::span<const unsigned char> logo_png();

// The logo decoded anew on every call; none when it does not decode.
std::optional<RgbaImage> app_icon_data();

}  // namespace brand
}  // namespace tesk_ui
