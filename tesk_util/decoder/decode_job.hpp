#pragma once
// One decode as the decoder process runs it: the body read by the request's
// output and limits, under the allocation cap of its budget. The fuzz
// targets and the benchmark call it in their own process, so that fuzzing
// reaches the same limit paths.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tesk_util/decoder.hpp"
#include "tesk_util/decoder_wire.hpp"

namespace tesk_util::decoder {

struct JobResult {
  wire::ReplyHeader header;
  std::array<std::uint8_t, wire::kPaletteBytes> palette{};  // a GIF frame's
  std::vector<std::uint8_t> samples;
};

JobResult run_job(std::span<const std::uint8_t> body, Output output, const Limits& limits);

}  // namespace tesk_util::decoder
