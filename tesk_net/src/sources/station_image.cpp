#include "tesk_net/sources/station_image.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <gif_lib.h>
#include <stb_image.h>

#include "tesk_util/image_bounds.hpp"

namespace tesk_net::sources::stations {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

bool side_ok(long long side) { return side > 0 && side <= static_cast<long long>(kMaxImageSide); }

// [SECTION] GIF

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t take = std::min(static_cast<std::size_t>(wanted), src->bytes.size() - src->pos);
  std::memcpy(out, src->bytes.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Reads the frame's rows into `indices` (frame width × height), undoing the
// interlaced row order.
bool read_rows(GifFileType* gif, std::vector<std::uint8_t>& indices, int width, int height, bool interlaced) {
  const auto row = [&](int y) {
    return DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width) !=
           GIF_ERROR;
  };
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      if (!row(y)) return false;
    }
    return true;
  }
  static constexpr int kOffsets[] = {0, 4, 2, 1};
  static constexpr int kSteps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kOffsets[pass]; y < height; y += kSteps[pass]) {
      if (!row(y)) return false;
    }
  }
  return true;
}

}  // namespace

StationImage StationImage::from_rgb(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb) {
  StationImage image;
  image.width_ = width;
  image.height_ = height;
  // A short buffer would read past its end: keep only whole rows it holds.
  const std::size_t row = std::size_t{width} * 3;
  const std::size_t rows = row == 0 ? 0 : rgb.size() / row;
  if (rows < height) image.height_ = static_cast<std::uint32_t>(rows);
  image.data_ = std::move(rgb);
  return image;
}

StationImage StationImage::from_indexed(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                                        std::uint32_t top, std::uint32_t frame_width, std::uint32_t frame_height,
                                        std::vector<std::uint8_t> indices, const std::array<Rgb, 256>& palette) {
  StationImage image;
  image.width_ = width;
  image.height_ = height;
  image.indexed_ = true;
  image.left_ = left;
  image.top_ = top;
  image.frame_width_ = frame_width;
  image.frame_height_ = frame_height;
  const std::size_t rows = frame_width == 0 ? 0 : indices.size() / frame_width;
  if (rows < frame_height) image.frame_height_ = static_cast<std::uint32_t>(rows);
  image.data_ = std::move(indices);
  image.palette_ = palette;
  return image;
}

Rgb StationImage::pixel(std::uint32_t x, std::uint32_t y) const {
  if (x >= width_ || y >= height_) return {};
  if (!indexed_) {
    const std::size_t at = (std::size_t{y} * width_ + x) * 3;
    return {data_[at], data_[at + 1], data_[at + 2]};
  }
  if (x < left_ || y < top_) return {};
  const std::uint32_t fx = x - left_;
  const std::uint32_t fy = y - top_;
  if (fx >= frame_width_ || fy >= frame_height_) return {};
  return palette_[data_[std::size_t{fy} * frame_width_ + fx]];
}

std::optional<StationImage> decode_gif(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageBytes || !(starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))) {
    return std::nullopt;
  }
  GifSource source{bytes, 0};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &read_gif, &error));
  if (!gif) return std::nullopt;
  const long long screen_w = gif->SWidth;
  const long long screen_h = gif->SHeight;
  if (!side_ok(screen_w) || !side_ok(screen_h)) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) != GIF_ERROR) transparent = gcb.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return std::nullopt;  // the end before any image
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    const long long left = frame.Left;
    const long long top = frame.Top;
    const long long fw = frame.Width;
    const long long fh = frame.Height;
    // As other decoders do: a frame must lie inside the picture.
    if (left < 0 || top < 0 || !side_ok(fw) || !side_ok(fh) || left + fw > screen_w || top + fh > screen_h) {
      return std::nullopt;
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::nullopt;
    std::array<Rgb, 256> palette{};
    const int colours = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < colours; ++i) palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    // A transparent pixel shows no colour of the scale.
    if (transparent >= 0 && transparent < 256) palette[transparent] = {};
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh));
    if (!read_rows(gif.get(), indices, static_cast<int>(fw), static_cast<int>(fh), frame.Interlace)) {
      return std::nullopt;
    }
    return StationImage::from_indexed(static_cast<std::uint32_t>(screen_w), static_cast<std::uint32_t>(screen_h),
                                      static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                      static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh),
                                      std::move(indices), palette);
  }
}

std::optional<StationImage> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageBytes || !is_png(bytes)) return std::nullopt;
  if (!tesk_util::image::png_inflates_within_header(bytes, kMaxImageSide)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0;
  int h = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0 || !side_ok(w) || !side_ok(h)) return std::nullopt;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &w, &h, &channels, 3),
                                                         stbi_image_free);
  if (!pixels || !side_ok(w) || !side_ok(h)) return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  std::vector<std::uint8_t> rgb(pixels.get(), pixels.get() + size);
  return StationImage::from_rgb(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(rgb));
}

std::optional<StationImage> decode_station_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  return decode_gif(bytes);
}

}  // namespace tesk_net::sources::stations
