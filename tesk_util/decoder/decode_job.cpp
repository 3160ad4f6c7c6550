#include "decode_job.hpp"

#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <variant>

#include <webp/decode.h>

#include "decode_cap.hpp"
#include "image_bounds.hpp"
#include "image_decode.hpp"

namespace tesk_util::decoder {

namespace {

bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

bool is_png(std::span<const std::uint8_t> b) { return starts_with(b, "\x89PNG\r\n\x1a\n"); }
bool is_gif(std::span<const std::uint8_t> b) { return starts_with(b, "GIF87a") || starts_with(b, "GIF89a"); }

using Decoded = std::variant<std::monostate, image::Pixels, image::GifFrame>;

// Only the formats a tile server sends. Each decoder allocates by the size
// in the header; the guards in front bound what the data may add to that:
// how far a PNG's data inflates and how many scans a JPEG makes the decoder
// run over the whole picture.
//
// libwebp's tables follow the bitstream, not the picture (some 12 KB for each
// prefix-code group a stream names, and a small stream can name 65,536): its
// decode is held to what its picture needs, its RGBA output and its own
// buffer of ARGB pixels, plus room for tables and row caches, inside the
// decode's budget.
constexpr std::size_t kWebpLibraryFixedBytes = std::size_t{8} << 20;

std::optional<image::Pixels> decode_webp(std::span<const std::uint8_t> body, const Limits& limits, bool& over) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(body.data(), body.size(), &f) != VP8_STATUS_OK || f.width < 1 || f.height < 1 ||
      static_cast<std::uint32_t>(f.width) > limits.max_side || static_cast<std::uint32_t>(f.height) > limits.max_side) {
    return std::nullopt;
  }
  decode_cap::Budget budget(kWebpLibraryFixedBytes +
                            2 * static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4);
  auto px = image::decode_webp(body, limits.max_side);
  if (budget.exceeded()) over = true;
  return px;
}

std::optional<image::Pixels> decode_rgba(std::span<const std::uint8_t> body, const Limits& limits, bool& over) {
  if (starts_with(body, "RIFF") && starts_with(body, "WEBP", 8)) return decode_webp(body, limits, over);
  if (is_png(body)) {
    if (!image::png_inflates_within_header(body, limits.max_side)) return std::nullopt;
    return image::decode_png(body, limits.max_side, image::Layout::Rgba);
  }
  if (starts_with(body, "\xff\xd8\xff")) {
    if (!image::jpeg_scans_within(body, limits.max_jpeg_scans)) return std::nullopt;
    return image::decode_jpeg(body, limits.max_side, limits.max_jpeg_scans, image::Layout::Rgba);
  }
  if (is_gif(body)) {
    const auto frame = image::decode_gif_frame(body, limits.max_side);
    if (!frame) return std::nullopt;
    return image::gif_to_rgba(*frame);
  }
  return std::nullopt;
}

Decoded decode(std::span<const std::uint8_t> body, Output output, const Limits& limits, bool& over) {
  switch (output) {
    case Output::Rgba:
      if (auto px = decode_rgba(body, limits, over)) return std::move(*px);
      return {};
    case Output::Rgb:
      if (!is_png(body) || !image::png_inflates_within_header(body, limits.max_side)) return {};
      if (auto px = image::decode_png(body, limits.max_side, image::Layout::Rgb)) return std::move(*px);
      return {};
    case Output::GifFrame:
      if (!is_gif(body)) return {};
      if (auto frame = image::decode_gif_frame(body, limits.max_side)) return std::move(*frame);
      return {};
  }
  return {};
}

}  // namespace

JobResult run_job(std::span<const std::uint8_t> body, Output output, const Limits& limits) {
  JobResult out;
  out.header.output = static_cast<std::uint32_t>(output);
  Decoded decoded;
  bool over = false;
  Work work;
  {
    decode_cap::Budget budget(limits.budget_bytes);
    try {
      decoded = decode(body, output, limits, over);
    } catch (const std::bad_alloc&) {
      over = true;
    }
    // Whatever the library made of a refusal, the decode ran short.
    over = over || budget.exceeded();
    work = {budget.peak_bytes(), budget.allocations()};
    if (over) decoded = {};
  }
  out.header.peak_bytes = work.peak_bytes;
  out.header.allocations = work.allocations;
  if (over) {
    out.header.status = static_cast<std::uint32_t>(wire::Status::OverBudget);
    return out;
  }
  if (auto* px = std::get_if<image::Pixels>(&decoded)) {
    out.header.width = px->width;
    out.header.height = px->height;
    out.header.channels = px->channels;
    out.header.sample_bytes = px->samples.size();
    out.samples = std::move(px->samples);
  } else if (auto* frame = std::get_if<image::GifFrame>(&decoded)) {
    out.header.width = frame->width;
    out.header.height = frame->height;
    out.header.channels = 1;
    out.header.screen_width = frame->screen_width;
    out.header.screen_height = frame->screen_height;
    out.header.left = frame->left;
    out.header.top = frame->top;
    out.header.transparent = frame->transparent;
    out.header.sample_bytes = frame->indices.size();
    for (std::size_t i = 0; i < frame->palette.size(); ++i) {
      std::memcpy(out.palette.data() + i * 3, frame->palette[i].data(), 3);
    }
    out.samples = std::move(frame->indices);
  } else {
    out.header.status = static_cast<std::uint32_t>(wire::Status::NotAnImage);
    return out;
  }
  out.header.status = static_cast<std::uint32_t>(wire::Status::Ok);
  // The picture is checked as the program will check it.
  if (!wire::reply_ok(out.header, output, limits)) {
    out = JobResult{};
    out.header.output = static_cast<std::uint32_t>(output);
    out.header.peak_bytes = work.peak_bytes;
    out.header.allocations = work.allocations;
    out.header.status = static_cast<std::uint32_t>(wire::Status::NotAnImage);
  }
  return out;
}

}  // namespace tesk_util::decoder
