// Start-up lists of the Pancakes service and replies of the authentication
// service: both are read from a server the program does not control.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_net/auth.hpp"
#include "tesk_net/sources/pancakes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static auto channel = tesk_net::bus::channel();
  auto& [tx, rx] = channel;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte picks the path the list came from.
  constexpr std::string_view kDefaults[] = {"gq", "jma_volcano", ""};
  tesk_config::PancakesSourceConfig config;
  tesk_net::sources::pancakes::ingest_http_list(tx, text, config, kDefaults[data[0] % 3]);
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
  (void)tesk_net::auth::decode_auth_body(text);
  return 0;
}
