#pragma once
// The most memory live at once while one image decode runs, counted by the
// sanitizer allocator's hooks: every allocation of the process passes them,
// the image libraries' own included, which no hook of ours in their code
// could see. Image fuzz targets compare it with what the picture needs, so a
// body that makes a decoder hold far more than its picture (text it keeps,
// frames it lists) fails the run even when the process never comes near the
// memory limit. One thread: the fuzz targets decode on the fuzzer's own.

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz {

struct DecodePeak {
  bool counting = false;
  std::int64_t live = 0;
  std::int64_t peak = 0;
};

inline DecodePeak& decode_peak_state() {
  static DecodePeak state;
  return state;
}

inline void count_malloc(const volatile void* /*ptr*/, std::size_t size) {
  DecodePeak& s = decode_peak_state();
  if (!s.counting) return;
  s.live += static_cast<std::int64_t>(size);
  if (s.live > s.peak) s.peak = s.live;
}

inline void count_free(const volatile void* ptr) {
  DecodePeak& s = decode_peak_state();
  if (!s.counting || ptr == nullptr) return;
  s.live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(ptr));
}

// Runs `decode` and gives the peak of what it allocated above where the
// process stood (blocks freed during the call that were allocated before it
// lower the count, never below what was new).
template <class Decode>
std::size_t peak_bytes_of(Decode&& decode) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
  (void)installed;
  DecodePeak& s = decode_peak_state();
  s = DecodePeak{true, 0, 0};
  decode();
  s.counting = false;
  return static_cast<std::size_t>(s.peak);
}

// Stops the run when `peak` passes a few times the picture's RGBA size plus
// a fixed allowance for a library's tables and buffers. A body that gave no
// picture is held to the largest picture its target accepts.
inline void check_peak(std::size_t peak, std::size_t picture_bytes) {
  constexpr std::size_t kFixedBytes = std::size_t{8} << 20;
  constexpr std::size_t kPerPictureByte = 4;
  const std::size_t bound = kPerPictureByte * picture_bytes + kFixedBytes;
  if (peak <= bound) return;
  std::fprintf(stderr, "decode peaked at %zu bytes, above %zu for a picture of %zu bytes\n", peak, bound,
               picture_bytes);
  __builtin_trap();
}

}  // namespace fuzz
