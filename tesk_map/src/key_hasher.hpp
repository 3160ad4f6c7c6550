#pragma once
// FNV-1a over the inputs a cached mesh or layout depends on. Keys are only
// ever compared with keys made the same way in the same run, so byte order
// and padding never matter. A plain value; any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tesk_map {

class KeyHasher {
 public:
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= 0x100000001b3ULL;
    }
  }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  void i64(std::int64_t v) { bytes(&v, sizeof v); }
  void i32(std::int32_t v) { bytes(&v, sizeof v); }
  void u8(std::uint8_t v) { bytes(&v, 1); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  // Length first, so that adjacent texts cannot run into each other.
  void text(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

}  // namespace tesk_map
