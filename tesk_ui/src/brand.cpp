/*
 * Turns two PNG images linked into the program into RGBA pixels and GPU textures. Both byte spans
 * go through one decoder, and the decoded image is either handed to the caller or uploaded through
 * a texture sink. A failure at any step travels on as an empty optional.
 */
#include "tesk_ui/brand.hpp"

#include <stb_image.h>

#include <climits>

// Declared as arrays, so each name is itself an address and end minus start gives the byte count.
extern "C" const unsigned char tesk_ui_logo_png_start[];
extern "C" const unsigned char tesk_ui_logo_png_end[];
extern "C" const unsigned char tesk_ui_splash_png_start[];
extern "C" const unsigned char tesk_ui_splash_png_end[];

namespace tesk_ui::brand {

std::span<const unsigned char> logo_png() {
  return {tesk_ui_logo_png_start, static_cast<std::size_t>(tesk_ui_logo_png_end - tesk_ui_logo_png_start)};
}

namespace {

std::optional<RgbaImage> decode_png(std::span<const unsigned char> png) {
  // stb_image takes the length as an int, so a larger span would not survive the cast below.
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds; channels only receives the file's own
  // count.
  stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (px == nullptr) return std::nullopt;
  RgbaImage img;
  img.width = w;
  img.height = h;
  // Widened before multiplying, so the product is not formed in int: 2 by 3 pixels take 24 bytes.
  img.pixels.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(px);
  return img;
}

std::optional<tesk_map::marker_icons::Texture> upload(
    const std::shared_ptr<tesk_map::marker_icons::TextureSink>& sink, std::string_view name,
    const std::optional<RgbaImage>& img) {
  if (!sink || !img) return std::nullopt;
  const auto id = sink->create(name, img->width, img->height, img->pixels);
  if (!id) return std::nullopt;
  return tesk_map::marker_icons::Texture(sink, *id, img->width, img->height);
}

}  // namespace

std::optional<RgbaImage> app_icon_data() { return decode_png(logo_png()); }

std::span<const unsigned char> splash_png() {
  return {tesk_ui_splash_png_start,
          static_cast<std::size_t>(tesk_ui_splash_png_end - tesk_ui_splash_png_start)};
}

std::optional<RgbaImage> splash_bg_data() { return decode_png(splash_png()); }

// Once an upload succeeds its id is reused; a failed one leaves logo_ empty, so the next call
// tries again.
std::optional<ImTextureID> BrandTextures::logo_texture() {
  if (!logo_ && sink_) logo_ = upload(sink_, "quorvel/brand_logo", app_icon_data());
  if (!logo_) return std::nullopt;
  return logo_->id();
}

std::optional<ImTextureID> BrandTextures::splash_bg_texture() {
  // Asked every frame of the splash: with nowhere to put the texture, the
  // picture is not decoded again and again for nothing.
  if (!splash_ && sink_) splash_ = upload(sink_, "quorvel/splash_bg", splash_bg_data());
  if (!splash_) return std::nullopt;
  return splash_->id();
}

}  // namespace tesk_ui::brand
