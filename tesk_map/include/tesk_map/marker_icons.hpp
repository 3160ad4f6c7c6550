#pragma once
// The textures of the map's picture markers (epicentre cross, report ring,
// home) and the station intensity badges, rasterised once from SVG documents
// built into the program. Owned by the viewport; user-interface thread only.
// Textures go to the renderer through a `TextureSink`, so tests can run
// without a GPU.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

namespace tesk_map::marker_icons {

// Registers images with the renderer.
class TextureSink {
 public:
  virtual ~TextureSink() = default;
  // `rgba` is straight-alpha RGBA, rows top to bottom, width × height × 4
  // bytes; linear filtering, clamped edges, no mipmaps. None on failure.
  virtual std::optional<ImTextureID> create(std::string_view name, int width, int height,
                                            std::span<const std::uint8_t> rgba) = 0;
  virtual void destroy(ImTextureID id) = 0;
};

// OpenGL textures; needs the window's context current on the calling thread.
std::shared_ptr<TextureSink> make_gl_texture_sink();

// An owned texture: dropping it frees it in its sink.
class Texture {
 public:
  Texture(std::shared_ptr<TextureSink> sink, ImTextureID id, int width, int height);
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  ImTextureID id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::shared_ptr<TextureSink> sink_;
  ImTextureID id_{};
  int width_ = 0;
  int height_ = 0;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha
};

// Rasterises an SVG document so that its longer side is 128 pixels (each side
// rounded, at least 1). None when it does not parse or render.
std::optional<RgbaImage> rasterize_svg(std::string_view svg);

// Rasterises and registers one document under `name`.
std::optional<Texture> load_svg_texture(const std::shared_ptr<TextureSink>& sink,
                                        std::string_view name, std::string_view svg);

// The built-in documents.
std::string_view marker_cross_svg();
std::string_view marker_red_svg();
std::string_view marker_green_svg();
// JMA badge of level 0..9 (0, 1, 2, 3, 4, 5-, 5+, 6-, 6+, 7); empty outside.
std::string_view shindo_badge_svg(std::uint8_t level);
// Chinese intensity badge of level 1..12; empty outside.
std::string_view csis_badge_svg(std::uint8_t level);

struct MarkerIcons {
  std::optional<Texture> cross;
  std::optional<Texture> red;
  std::optional<Texture> green;  // the home house
  std::unordered_map<std::uint8_t, Texture> shindo_inst;
  std::unordered_map<std::uint8_t, Texture> csis_inst;
  bool attempted = false;

  // Loads every texture the first time and never again, successful or not;
  // missing ones are logged once and drawn as shapes by the overlays.
  void ensure(const std::shared_ptr<TextureSink>& sink);
};

}  // namespace tesk_map::marker_icons
