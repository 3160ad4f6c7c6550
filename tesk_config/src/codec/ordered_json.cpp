#include "codec/ordered_json.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tesk_config::codec {

namespace {

using Json = nlohmann::ordered_json;
// The ordered object is a vector of entries; appending to it directly skips
// the linear search that its own insertion makes.
using Entries = Json::object_t::Container;

// Receives the parser's events and builds the tree. Pointers into the tree
// stay valid while they are used: a container grows only after the value
// that was last put into it has been closed.
class Builder {
 public:
  Json take() { return std::move(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t /*size*/) {
    open_.push_back(place(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    auto& entries = static_cast<Entries&>(open_.back()->get_ref<Json::object_t&>());
    const auto [at, fresh] = keys_.back().try_emplace(k, entries.size());
    if (fresh) entries.emplace_back(std::move(k), nullptr);
    slot_ = &entries[at->second].second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open_.push_back(place(Json::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    throw e;
  }

 private:
  template <class Value>
  bool put(Value&& v) {
    place(Json(std::forward<Value>(v)));
    return true;
  }

  Json* place(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json root_;
  std::vector<Json*> open_;
  // One per open container (empty for arrays): where each key of an open
  // object sits in it.
  std::vector<std::unordered_map<std::string, std::size_t>> keys_;
  Json* slot_ = nullptr;
};

}  // namespace

Json parse_ordered_json(std::string_view text) {
  Builder builder;
  Json::sax_parse(text, &builder);
  return builder.take();
}

}  // namespace tesk_config::codec
