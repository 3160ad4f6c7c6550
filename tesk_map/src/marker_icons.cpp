/*
 * Turns embedded SVG text into textures for the map's markers and level badges. A stem is looked
 * up in the embedded table, the document is rasterized with librsvg and cairo, its pixels go to a
 * TextureSink, and the id that comes back is wrapped in a Texture that destroys it later.
 * MarkerIcons::ensure runs this path once for the whole set. A failing step yields an empty
 * optional, so an icon that cannot be made is absent rather than an error. Each Texture shares
 * ownership of its sink, which therefore outlives the textures made from it.
 */
#include "tesk_map/marker_icons.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <fmt/format.h>

#include "map_log.hpp"
#include "tesk_util/num.hpp"

namespace tesk_map::marker_icons {
namespace detail {
extern const std::pair<std::string_view, std::string_view> kEmbeddedSvg[];
extern const std::size_t kEmbeddedSvgCount;
}  // namespace detail

namespace {

constexpr double kLongSidePx = 128.0;

// Linear search by exact stem; a stem that is not in the table gives an empty view.
std::string_view embedded(std::string_view stem) {
  for (std::size_t i = 0; i < detail::kEmbeddedSvgCount; ++i) {
    if (detail::kEmbeddedSvg[i].first == stem) return detail::kEmbeddedSvg[i].second;
  }
  return {};
}

// The document's own size: its width and height attributes, else its viewBox.
std::pair<double, double> document_size(RsvgHandle* handle) {
  double w = 0.0;
  double h = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return {w, h};
  gboolean has_w = FALSE;
  gboolean has_h = FALSE;
  gboolean has_box = FALSE;
  RsvgLength lw{};
  RsvgLength lh{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
  // Reached when the size cannot be worked out in pixels. Without a viewBox either, the zeros
  // returned below are raised to 1 by rasterize_svg.
  if (has_box) return {box.width, box.height};
  return {0.0, 0.0};
}

}  // namespace

Texture::Texture(std::shared_ptr<TextureSink> sink, ImTextureID id, int width, int height)
    : sink_(std::move(sink)), id_(id), width_(width), height_(height) {}

// A moved-from Texture has a null sink, so each id is destroyed by its last holder alone.
Texture::~Texture() {
  if (sink_) sink_->destroy(id_);
}

Texture::Texture(Texture&& other) noexcept
    : sink_(std::move(other.sink_)), id_(other.id_), width_(other.width_), height_(other.height_) {
  other.sink_.reset();
}

Texture& Texture::operator=(Texture&& other) noexcept {
  // On self-assignment the lines below would destroy the very texture being kept.
  if (this != &other) {
    if (sink_) sink_->destroy(id_);
    sink_ = std::move(other.sink_);
    other.sink_.reset();
    id_ = other.id_;
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

// Gives straight-alpha RGBA rows, top to bottom with no padding, the longer side scaled to
// kLongSidePx. Each early return has to release the cairo and librsvg objects made so far, as
// nothing here frees them by scope.
std::optional<RgbaImage> rasterize_svg(std::string_view svg) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                 svg.size(), &error);
  if (handle == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  auto [doc_w, doc_h] = document_size(handle);
  // NaN, infinite and sub-unit sizes become 1, so k below never divides by zero. A document with
  // no size at all counts as 1 by 1 and fills a 128 by 128 image.
  doc_w = std::isfinite(doc_w) ? std::fmax(doc_w, 1.0) : 1.0;
  doc_h = std::isfinite(doc_h) ? std::fmax(doc_h, 1.0) : 1.0;
  // A 64 by 32 document gives k = 2 and an image of 128 by 64. For a very thin one, such as 1000
  // by 1, the short side rounds to 0 and is raised to 1 pixel.
  const double k = kLongSidePx / std::fmax(doc_w, doc_h);
  const int width = std::max(1, tesk_util::num::saturating_round<int>(doc_w * k));
  const int height = std::max(1, tesk_util::num::saturating_round<int>(doc_h * k));

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, k, k);
  // The viewport stays in document units because the context is already scaled by k; giving it in
  // pixels would apply the scale twice.
  const RsvgRectangle viewport{0.0, 0.0, doc_w, doc_h};
  const bool rendered = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!rendered) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface);

  // Cairo's ARGB32 is premultiplied, native-endian; the renderer blends
  // straight alpha, so undo the premultiplication.
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by the stride in bytes, since cairo may pad them beyond width * 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      const unsigned a = px >> 24;
      unsigned r = (px >> 16) & 0xFF;
      unsigned g = (px >> 8) & 0xFF;
      unsigned b = px & 0xFF;
      // Opaque pixels need no change, and at zero alpha there is nothing to divide by. Adding a /
      // 2 rounds to nearest: r = 64 at a = 128 gives (16320 + 64) / 128 = 128. The cap at 255
      // keeps a channel larger than its alpha from wrapping in the byte.
      if (a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      std::uint8_t* out = &img.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = static_cast<std::uint8_t>(r);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(b);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  return img;
}

std::optional<Texture> load_svg_texture(const std::shared_ptr<TextureSink>& sink,
                                        std::string_view name, std::string_view svg) {
  if (!sink) return std::nullopt;
  auto img = rasterize_svg(svg);
  if (!img) return std::nullopt;
  const auto id = sink->create(name, img->width, img->height, img->rgba);
  // Without an id there is nothing to own, so no Texture is built that would later destroy one.
  if (!id) return std::nullopt;
  return Texture(sink, *id, img->width, img->height);
}

std::string_view marker_cross_svg() { return embedded("marker_cross"); }
std::string_view marker_red_svg() { return embedded("marker_red"); }
std::string_view marker_green_svg() { return embedded("marker_green"); }

std::string_view shindo_badge_svg(std::uint8_t level) {
  if (level > 9) return {};
  // The formatted stem is a temporary, but the returned view points into the embedded table and
  // not into the stem, so it stays valid.
  return embedded(fmt::format("shindo_{}", level));
}

std::string_view csis_badge_svg(std::uint8_t level) {
  // This scale starts at 1, unlike the one above, which has a badge for 0.
  if (level < 1 || level > 12) return {};
  return embedded(fmt::format("csis_{}", level));
}

void MarkerIcons::ensure(const std::shared_ptr<TextureSink>& sink) {
  if (attempted) return;
  // Set before loading, so a failed icon is not retried on every call. The first call decides the
  // outcome, even when its sink is null.
  attempted = true;
  cross = load_svg_texture(sink, "quorvel/marker_cross", marker_cross_svg());
  red = load_svg_texture(sink, "quorvel/marker_red", marker_red_svg());
  green = load_svg_texture(sink, "quorvel/marker_green", marker_green_svg());
  for (std::uint8_t level = 0; level <= 9; ++level) {
    auto t = load_svg_texture(sink, fmt::format("quorvel/map_shindo_inst/{}", level),
                              shindo_badge_svg(level));
    // Only badges that loaded get an entry, so a lookup by level must allow for a missing key.
    if (t) shindo_inst.insert_or_assign(level, std::move(*t));
  }
  for (std::uint8_t level = 1; level <= 12; ++level) {
    auto t = load_svg_texture(sink, fmt::format("quorvel/map_csis_inst/{}", level),
                              csis_badge_svg(level));
    if (t) csis_inst.insert_or_assign(level, std::move(*t));
  }
  const auto logger = log::target(log::kMarkerIcons);
  // The counts below, 10 and 12, match the two loop ranges above; a change to either range must
  // change its count too.
  if (!cross || !red || !green) logger->warn("部分地图标记 SVG 未能栅格化，将使用几何回退");
  if (shindo_inst.size() < 10) logger->warn("测站 shindo_inst 未全部加载，有感点将回退色点");
  if (csis_inst.size() < 12) logger->warn("测站 csis_inst 未全部加载，烈度点将回退色点");
}

}  // namespace tesk_map::marker_icons
