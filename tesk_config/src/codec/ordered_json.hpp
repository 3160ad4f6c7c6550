#pragma once
// Parsing JSON text into a tree that keeps every object's keys in the order
// of the text, for saves that rewrite a file the user may have edited. The
// library's own insertion-ordered parse looks each key up by a linear search
// of its object, so one object of a hundred thousand keys takes seconds; this
// one keeps an index per open object and takes time in proportion to the
// text. A key given twice keeps its first place and its last value, as the
// library's parse does. Pure, any thread.

#include "tesk_util/nlohmann_json.hpp"

#include <string_view>

namespace tesk_config::codec {

// Throws the parser's exception for text that is not one JSON value. Depth is
// the caller's to check first (json_nested_too_deep).
nlohmann::ordered_json parse_ordered_json(std::string_view text);

}  // namespace tesk_config::codec
