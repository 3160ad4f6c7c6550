#include "tesk_net/tesk_service.hpp"

#include <gtest/gtest.h>

#include "tesk_config/sources.hpp"

// The default addresses of the source settings must reach the endpoints the
// decoders and feed tasks are written for.
TEST(TeskService, DefaultAddressesUseTheServicePaths) {
  using namespace tesk_net::tesk_service;
  const auto ends_with = [](std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
  };
  EXPECT_TRUE(ends_with(tesk_config::default_tesk_ws(), kEventFeedPath));
  EXPECT_TRUE(ends_with(tesk_config::default_tesk_station_ws(), kJmaStationPath));
  EXPECT_TRUE(ends_with(tesk_config::default_snet_tesk_ws(), kSnetStationPath));
  EXPECT_TRUE(ends_with(tesk_config::default_kma_station_ws(), kKmaStationPath));
  EXPECT_TRUE(ends_with(tesk_config::default_typhoon_url(), kTyphoonPath));
}
