// Any bytes as the base file or as a user overlay: the readers must return a
// configuration or an error, never crash, and a configuration they return
// must save and read back.

#include "tesk_config/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto base = tesk_config::read_base_document(text)) {
    (void)base->sources.wolfx.type_enabled("jma_eew");
    if (!tesk_config::deserialize_json<tesk_config::AppConfig>(
            nlohmann::json::parse(tesk_config::serialize_pretty(*base)))) {
      __builtin_trap();
    }
  } else {
    (void)base.error().display();
  }
  const auto overlay = nlohmann::json::parse(text, nullptr, false);
  if (!overlay.is_discarded()) {
    auto merged = tesk_config::merge_json(tesk_config::serialize_json(tesk_config::AppConfig{}), overlay);
    if (auto read = tesk_config::deserialize_json<tesk_config::AppConfig>(merged)) {
      (void)tesk_config::serialize_pretty(*read);
    }
  }
  return 0;
}
