#pragma once
// JSON text to a value tree for the feed decoders and data files.
//
// nlohmann keeps the kinds the decoders rely on apart (unsigned, signed and
// float numbers) and visits object members in byte order of their keys. On
// top of it: a nesting limit (hostile frames must not exhaust the stack of
// anything that walks the tree), optional rejection of repeated keys, and no
// exception ever leaves these functions.

#include <optional>
#include <string>
#include <string_view>

#include "tesk_util/nlohmann_json.hpp"

namespace tesk_net::json {

// Deeper texts are refused before parsing.
inline constexpr int kMaxDepth = 128;

struct ParseOptions {
  bool reject_duplicate_keys = false;
};

// The value, or nothing for invalid, too deep or (when asked) duplicate-keyed
// text. `error`, when given, receives a short reason.
std::optional<nlohmann::json> parse(std::string_view text, ParseOptions options = {},
                                    std::string* error = nullptr);

}  // namespace tesk_net::json
