#pragma once
// What the program and its decoder process say to each other over their
// socket, one decode at a time: a request header and the body; a reply
// header and, for a GIF frame, its palette. The samples are left in a
// sample region, memory the program made, sealed at its size and shares with
// the process, so that the decoder can neither shrink it under the program's
// reads nor grow it. Both ends are the same build, so the headers travel as
// they lie in memory. The program
// checks every reply as it would a peer's: a decoder process that a hostile
// body took over must not make it read or allocate past the picture's limits.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tesk_util/decoder.hpp"

namespace tesk_util::decoder::wire {

inline constexpr std::uint32_t kRequestMagic = 0x43454451;  // "QDEC"
// No body from the network is this large; a header that says so is broken.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{64} << 20;
// The sample region holds the largest picture a request may ask for. Its
// pages are only backed where a reply wrote them, and the decoder gives back
// what lies past kSampleRegionKeptBytes once the program has read it.
inline constexpr std::uint64_t kSampleRegionBytes = std::uint64_t{kMaxSide} * kMaxSide * 4;
inline constexpr std::uint64_t kSampleRegionKeptBytes = std::uint64_t{4} << 20;
// Descriptors the decoder process is started with.
inline constexpr int kSocketFd = 3;
inline constexpr int kSampleRegionFd = 4;

struct RequestHeader {
  std::uint32_t magic = kRequestMagic;
  std::uint32_t output = 0;
  std::uint32_t max_side = 0;
  std::uint32_t max_jpeg_scans = 0;
  std::uint64_t budget_bytes = 0;
  std::uint64_t body_bytes = 0;
  // Numbers the program's requests to one process; its reply repeats it, so
  // that a second reply to one request is never taken for the next one's.
  std::uint64_t serial = 0;
};

enum class Status : std::uint32_t { Ok = 0, NotAnImage = 1, OverBudget = 2 };

struct ReplyHeader {
  std::uint32_t status = 0;
  std::uint32_t output = 0;
  std::uint32_t width = 0;  // a GIF's frame; otherwise the picture
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::uint32_t screen_width = 0;  // a GIF only
  std::uint32_t screen_height = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::int32_t transparent = -1;
  std::uint64_t sample_bytes = 0;
  std::uint64_t peak_bytes = 0;  // the decode's work, for tests and benchmarks
  std::uint64_t allocations = 0;
  std::uint64_t serial = 0;  // the request's
};

inline constexpr std::size_t kPaletteBytes = 256 * 3;

std::optional<Output> output_of(std::uint32_t value);

// True when a request header is one the decoder can serve: sides up to
// kMaxSide.
bool request_ok(const RequestHeader& h);

// True when a successful reply fits the request's limits: sides within
// 1..max_side, the samples exactly the picture's size, a GIF frame inside
// its picture.
bool reply_ok(const ReplyHeader& h, Output output, const Limits& limits);

}  // namespace tesk_util::decoder::wire
