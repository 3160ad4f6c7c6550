#pragma once
// Score ladders for processors and graphics adapters: a model name in, a tier
// label and a score from 0 to 100 out. Every name test runs on an
// ASCII-lowercased copy and looks for a fragment anywhere in it; within a
// ladder the first rule that matches decides. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_util::ladder {

struct Tier {
  std::string label;
  double score = 0;  // 0..100 after each rule's clamp

  friend bool operator==(const Tier&, const Tier&) = default;
};

Tier classify_cpu(std::string_view name);
Tier classify_gpu(std::string_view name);

// Ryzen by tier digit and generation; none unless the name holds "ryzen" and a model number.
std::optional<Tier> amd_ryzen(std::string_view lower_name);
// Threadripper, FX, Athlon, Phenom and the A series.
std::optional<Tier> amd_legacy(std::string_view lower_name);

// Intel model suffix letters: "H" marks standard-voltage mobile parts,
// "U", "Y" and "G" without "H" the low-voltage ones.
bool suffix_is_h(std::string_view suffix);
bool suffix_is_u(std::string_view suffix);

// The last run of four or more ASCII digits; none when absent or beyond 32 bits.
std::optional<std::uint32_t> trailing_model(std::string_view s);
// The first run of ASCII digits anywhere after the first `marker`; none when
// the marker is absent, no digit follows or the number is beyond 32 bits.
std::optional<std::uint32_t> first_number_after(std::string_view s, std::string_view marker);

}  // namespace tesk_util::ladder
