// The code tesk_util/nlohmann_json.hpp declares compiled elsewhere: the JSON
// value type used everywhere.
#include "tesk_util/nlohmann_json.hpp"

template class nlohmann::basic_json<>;

namespace nlohmann::detail {
template class parser<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
template class serializer<json>;
}  // namespace nlohmann::detail
