// The code tesk_util/nlohmann_json.hpp declares compiled elsewhere: the
// value type that keeps an object's keys in their written order (settings).
#include "tesk_util/nlohmann_json.hpp"

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace nlohmann::detail {
template class parser<ordered_json, iterator_input_adapter<const char*>>;
template class parser<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
template class serializer<ordered_json>;
}  // namespace nlohmann::detail
