// Marker textures in the window's OpenGL context. Only functions of OpenGL
// 1.1 are used, which the GL library exports itself (no loader needed).

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tesk_map/marker_icons.hpp"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace tesk_map::marker_icons {
namespace {

// Textures freed and kept for the next image of the same size. Map tiles
// come and go all day, one 256 KiB texture each: making a fresh one for
// every tile and deleting every evicted one left the driver's heap full of
// holes that the process never gave back. A few spare ones take the churn;
// past that, textures are deleted as before.
constexpr std::size_t kMaxSpare = 32;

class GlTextureSink final : public TextureSink {
 public:
  std::optional<ImTextureID> create(std::string_view /*name*/, int width, int height,
                                    std::span<const std::uint8_t> rgba) override {
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
      return std::nullopt;
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint tex = take_spare(width, height);
    if (tex != 0) {
      // Same size, same sampling: only the pixels change.
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    } else {
      glGenTextures(1, &tex);
      if (tex == 0) return std::nullopt;
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   rgba.data());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    sizes_[tex] = Size{width, height};
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
  }

  void destroy(ImTextureID id) override {
    auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    const auto it = sizes_.find(tex);
    if (it != sizes_.end()) {
      const Size size = it->second;
      sizes_.erase(it);
      if (spare_.size() < kMaxSpare) {
        spare_.push_back({tex, size});
        return;
      }
    }
    glDeleteTextures(1, &tex);
  }

 private:
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Spare {
    GLuint tex = 0;
    Size size;
  };

  GLuint take_spare(int width, int height) {
    const auto it = std::find_if(spare_.rbegin(), spare_.rend(), [&](const Spare& s) {
      return s.size.width == width && s.size.height == height;
    });
    if (it == spare_.rend()) return 0;
    const GLuint tex = it->tex;
    spare_.erase(std::next(it).base());
    return tex;
  }

  std::unordered_map<GLuint, Size> sizes_;  // live textures made here
  std::vector<Spare> spare_;
};

}  // namespace

std::shared_ptr<TextureSink> make_gl_texture_sink() { return std::make_shared<GlTextureSink>(); }

}  // namespace tesk_map::marker_icons
