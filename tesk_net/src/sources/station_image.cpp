/*
 * Turns the bytes of a GIF or PNG into a StationImage whose pixels can be read by coordinate.
 * decode_station_image picks the format by signature; that format's decoder checks size and magic,
 * has a pool decode within kLimits and hands the samples to from_rgb or from_indexed. These two
 * cut the stored height to the rows the buffer holds, and pixel relies on that when it indexes the
 * data. Bytes that fail a check or the decoding give nullopt, whereas a coordinate off the image
 * gives a default colour.
 */
#include "tesk_net/sources/station_image.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "tesk_util/decoder.hpp"

namespace tesk_net::sources::stations {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace

StationImage StationImage::from_rgb(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb) {
  StationImage image;
  image.width_ = width;
  image.height_ = height;
  // A short buffer would read past its end: keep only whole rows it holds.
  const std::size_t row = std::size_t{width} * 3;
  // With width 10 and 100 bytes a row takes 30 bytes, so rows is 3 and a claimed height of 4
  // becomes 3. A zero width would divide by zero and counts as no rows.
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
  // Only the frame height shrinks here, the screen keeps its size: points in the lost rows are
  // still on the image and read as the default colour.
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
  // The frame may cover only part of the screen. Testing left_ and top_ first keeps the unsigned
  // subtractions below from wrapping.
  if (x < left_ || y < top_) return {};
  const std::uint32_t fx = x - left_;
  const std::uint32_t fy = y - top_;
  if (fx >= frame_width_ || fy >= frame_height_) return {};
  // An index is one byte and the palette has 256 entries, so each index has its entry.
  return palette_[data_[std::size_t{fy} * frame_width_ + fx]];
}

constexpr tesk_util::decoder::Limits kLimits{kMaxImageSide, kDecodeBudgetBytes, 0};

std::optional<StationImage> decode_gif(std::span<const std::uint8_t> bytes, tesk_util::decoder::Pool& pool) {
  if (bytes.size() > kMaxImageBytes || !(starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))) {
    return std::nullopt;
  }
  auto frame = pool.decode_gif_frame(bytes, kLimits);
  if (!frame) return std::nullopt;
  std::array<Rgb, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {frame->palette[i][0], frame->palette[i][1], frame->palette[i][2]};
  }
  // A transparent pixel shows no colour of the scale.
  if (frame->transparent >= 0) palette[static_cast<std::size_t>(frame->transparent)] = {};
  return StationImage::from_indexed(frame->screen_width, frame->screen_height, frame->left, frame->top, frame->width,
                                    frame->height, std::move(frame->indices), palette);
}

std::optional<StationImage> decode_png(std::span<const std::uint8_t> bytes, tesk_util::decoder::Pool& pool) {
  if (bytes.size() > kMaxImageBytes || !is_png(bytes)) return std::nullopt;
  auto pixels = pool.decode_pixels(bytes, tesk_util::decoder::Output::Rgb, kLimits);
  if (!pixels) return std::nullopt;
  return StationImage::from_rgb(pixels->width, pixels->height, std::move(pixels->samples));
}

std::optional<StationImage> decode_gif(std::span<const std::uint8_t> bytes) {
  return decode_gif(bytes, tesk_util::decoder::lane_pool(tesk_util::decoder::Lane::Stations));
}

std::optional<StationImage> decode_png(std::span<const std::uint8_t> bytes) {
  return decode_png(bytes, tesk_util::decoder::lane_pool(tesk_util::decoder::Lane::Stations));
}

std::optional<StationImage> decode_station_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  // Whatever is not PNG lands here, and decode_gif gives nullopt unless a GIF magic leads, so an
  // empty body ends as no image.
  return decode_gif(bytes);
}

}  // namespace tesk_net::sources::stations
