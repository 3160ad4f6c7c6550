// Feed time texts, and the display text of whatever they read as.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/time_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ms = tesk_net::time_parse::parse_time_str(text)) {
    (void)tesk_net::time_parse::format_time_text(*ms);
  }
  return 0;
}
