#include "tesk_ui/brand.hpp"

#include <stb_image.h>

#include <climits>

extern "C" const unsigned char tesk_ui_logo_png_start[];
extern "C" const unsigned char tesk_ui_logo_png_end[];

namespace tesk_ui::brand {

std::span<const unsigned char> logo_png() {
  return {tesk_ui_logo_png_start, static_cast<std::size_t>(tesk_ui_logo_png_end - tesk_ui_logo_png_start)};
}

std::optional<RgbaImage> app_icon_data() {
  const auto png = logo_png();
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (px == nullptr) return std::nullopt;
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(px);
  return img;
}

}  // namespace tesk_ui::brand
