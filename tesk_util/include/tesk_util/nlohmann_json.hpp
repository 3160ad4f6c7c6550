#pragma once
// The JSON library, with its two value types and their text parsers and
// writers compiled once, in tesk_json, instead of in every file that uses
// them: under the sanitizers that code was a quarter of such a file's object.
// Include this rather than <nlohmann/json.hpp>; a file that includes the
// library directly still works, it only compiles the code again.

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace nlohmann::detail {
// Texts given as a std::string, or as a pointer range (string_view, char*).
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<ordered_json, iterator_input_adapter<const char*>>;
extern template class parser<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
extern template class serializer<json>;
extern template class serializer<ordered_json>;
}  // namespace nlohmann::detail
