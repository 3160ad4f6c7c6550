#include "tesk_util/decoder_wire.hpp"

namespace tesk_util::decoder::wire {

std::optional<Output> output_of(std::uint32_t value) {
  switch (value) {
    case static_cast<std::uint32_t>(Output::Rgba):
      return Output::Rgba;
    case static_cast<std::uint32_t>(Output::Rgb):
      return Output::Rgb;
    case static_cast<std::uint32_t>(Output::GifFrame):
      return Output::GifFrame;
    default:
      return std::nullopt;
  }
}

bool request_ok(const RequestHeader& h) {
  return h.magic == kRequestMagic && output_of(h.output).has_value() && h.max_side >= 1 && h.max_side <= kMaxSide && h.body_bytes >= 1 &&
         h.body_bytes <= kMaxBodyBytes;
}

bool reply_ok(const ReplyHeader& h, Output output, const Limits& limits) {
  if (h.status != static_cast<std::uint32_t>(Status::Ok) || h.output != static_cast<std::uint32_t>(output)) {
    return false;
  }
  const auto side = [&](std::uint32_t s) { return s >= 1 && s <= limits.max_side && s <= kMaxSide; };
  if (!side(h.width) || !side(h.height)) return false;
  const std::uint64_t area = std::uint64_t{h.width} * h.height;
  switch (output) {
    case Output::Rgba:
      return h.channels == 4 && h.sample_bytes == area * 4;
    case Output::Rgb:
      return h.channels == 3 && h.sample_bytes == area * 3;
    case Output::GifFrame:
      return h.channels == 1 && h.sample_bytes == area && side(h.screen_width) && side(h.screen_height) &&
             std::uint64_t{h.left} + h.width <= h.screen_width && std::uint64_t{h.top} + h.height <= h.screen_height &&
             h.transparent >= -1 && h.transparent < 256;
  }
  return false;
}

}  // namespace tesk_util::decoder::wire
