#pragma once
// Guards for image bodies from outside the program, run before any image
// decoder sees them: checks of the body's own structure that bound what the
// decoder will spend on it by what the header announces. Pure functions, any
// thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tesk_util::image {

// A decoder grows its output buffer for as long as the compressed data goes
// on, so a few MiB of crafted PNG data ask for gigabytes. True when `bytes`
// is a PNG whose header gives sides within 1..`max_side` and a known pixel
// format, and whose image data inflates to no more than the scan lines (row
// filter bytes included) that header needs. Inflates into a small scratch
// buffer: nothing grows with the data. A well-formed PNG matches its header
// exactly; a stream that ends short is left for the decoder to refuse.
bool png_inflates_within_header(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

// Every scan of a JPEG is decoded over the whole picture, however few bytes
// it holds, so a body of thousands of tiny scans keeps a decoder busy for
// minutes. True when `bytes` is a JPEG of at most `max_scans` scans (start-of-
// scan markers, counted by walking the marker segments and skipping the
// entropy-coded data); a body that ends early is left for the decoder.
bool jpeg_scans_within(std::span<const std::uint8_t> bytes, std::size_t max_scans);

}  // namespace tesk_util::image
