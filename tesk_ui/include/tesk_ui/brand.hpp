#pragma once
// The program's logo, built into the program (resources/icon/quorvel.png at
// build time): the window icon, and later the splash and settings textures.
// Decoding is pure; any thread.

#include "tesk_map/marker_icons.hpp"

#include <imgui.h>

#include <cstdint>
#include <memory>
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

// The splash background (1024 × 597, RGB) PNG bytes and its decoding.
std::span<const unsigned char> splash_png();
std::optional<RgbaImage> splash_bg_data();

// The logo and splash textures, uploaded on first use and kept for the life
// of the window. A picture that does not decode or upload is tried again on
// the next call. User-interface thread only.
class BrandTextures {
 public:
  explicit BrandTextures(std::shared_ptr<tesk_map::marker_icons::TextureSink> sink) : sink_(std::move(sink)) {}

  // "quorvel/brand_logo", 256 × 256.
  std::optional<ImTextureID> logo_texture();
  // "quorvel/splash_bg", 1024 × 597.
  std::optional<ImTextureID> splash_bg_texture();

 private:
  std::shared_ptr<tesk_map::marker_icons::TextureSink> sink_;
  std::optional<tesk_map::marker_icons::Texture> logo_;
  std::optional<tesk_map::marker_icons::Texture> splash_;
};

}  // namespace brand
}  // namespace tesk_ui
