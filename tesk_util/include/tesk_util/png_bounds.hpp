#pragma once
// A guard for PNG bodies from outside the program, run before any image
// decoder sees them. A decoder grows its output buffer for as long as the
// compressed data goes on, so a few MiB of crafted data ask for gigabytes;
// this bounds that by what the header announces. Pure function, any thread.

#include <cstdint>
#include <span>

namespace tesk_util::png {

// True when `bytes` is a PNG whose header gives sides within 1..`max_side`
// and a known pixel format, and whose image data inflates to no more than
// the scan lines (row filter bytes included) that header needs. Inflates
// into a small scratch buffer: nothing grows with the data. A well-formed
// PNG matches its header exactly; a stream that ends short is left for the
// decoder to refuse.
bool png_inflates_within_header(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

}  // namespace tesk_util::png
