#pragma once
// A check run on JSON text before the JSON parser sees it. The merge and the
// readers walk a parsed tree recursively, so a file nested a few hundred
// thousand levels deep would exhaust the stack at every start; no setting
// sits more than a few levels down, so such a file is refused before it is
// parsed. One pass over the text: checking depth while the parser builds the
// tree (its callback) costs time in proportion to the square of the number of
// values in one array or object. Pure, any thread.

#include <cstddef>
#include <string_view>

namespace tesk_config::codec {

inline constexpr std::size_t kMaxJsonDepth = 128;

// True when arrays and objects are nested more than `max_depth` deep.
// Brackets inside strings do not count. Text that is not JSON gives an answer
// that holds for its longest prefix that is: the parser stops there.
bool json_nested_too_deep(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace tesk_config::codec
