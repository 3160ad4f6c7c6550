#pragma once
// A check run on TOML text before the TOML reader sees it. Every dot of a
// dotted key or table header, and every inline table, opens one more table,
// and the reader builds, copies and frees those tables recursively: a line of
// a few hundred thousand dots exhausts the stack. No setting sits more than a
// few levels down, so such a document is refused before it is parsed.
// Pure, any thread.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tesk_config::codec {

inline constexpr std::size_t kMaxTomlKeyDepth = 128;

// Byte offset of the start of the first line whose keys open more than
// `max_depth` tables; none when every line stays within it. Dots inside
// strings, comments and values (numbers) are not key separators.
std::optional<std::size_t> find_too_deep_toml_line(std::string_view text,
                                                   std::size_t max_depth = kMaxTomlKeyDepth);

}  // namespace tesk_config::codec
