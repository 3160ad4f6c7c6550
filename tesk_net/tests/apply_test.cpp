#include <cmath>

#include <gtest/gtest.h>

#include "tesk_net/hub.hpp"

namespace {

using tesk_net::apply_event_filtered;
using tesk_net::bus::NetEvent;
using tesk_core::LinkState;

tesk_core::EqRecord record(std::string source, std::string place, double magnitude, bool unknown = false) {
  tesk_core::EqRecord r;
  r.source = std::move(source);
  r.place = std::move(place);
  r.magnitude = magnitude;
  r.magnitude_unknown = unknown;
  r.lat = 30;
  r.lon = 103;
  r.origin_ms = 1'704'067'200'000;
  return r;
}

TEST(ApplyEventTest, RecordFilter) {
  tesk_config::FiltersConfig filters;
  filters.record_mag["cenc"] = 3.0;
  filters.record_mag["usgs"] = 0.0;
  filters.record_enabled["emsc"] = false;
  filters.place_whitelist = " 四川 | ";
  struct Case {
    tesk_core::EqRecord r;
    bool kept;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {record("cenc", "云南", 2.9999999995), true},
      {record("cenc", "云南", 2.999), false},
      {record("cenc", "四川雅安", 2.999), true},  // whitelisted place
      {record("cenc", "云南", nan), false},
      {record("cenc", "四川雅安", nan), true},
      {record("cenc", "云南", nan, true), true},  // magnitude unknown
      {record("usgs", "Alaska", 0.1), true},      // threshold 0
      {record("usgs", "Alaska", nan), true},
      {record("emsc", "四川", 7.0), false},       // family off beats the whitelist
      {record("emsc", "四川", 7.0, true), false},
      {record("some-agency", "Nowhere", 7.0), false},  // "other" is off by default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r.source << " " << c.r.place << " " << c.r.magnitude);
    auto snap = tesk_core::AppSnapshot::empty();
    apply_event_filtered(snap, NetEvent(NetEvent::Record{c.r}), &filters);
    EXPECT_EQ(snap.records.size(), c.kept ? 1u : 0u);
    // Without filters every record is stored.
    auto unfiltered = tesk_core::AppSnapshot::empty();
    apply_event_filtered(unfiltered, NetEvent(NetEvent::Record{c.r}), nullptr);
    EXPECT_EQ(unfiltered.records.size(), 1u);
  }
  filters.record_enabled["other"] = true;
  auto snap = tesk_core::AppSnapshot::empty();
  apply_event_filtered(snap, NetEvent(NetEvent::Record{record("some-agency", "Nowhere", 7.0)}), &filters);
  EXPECT_EQ(snap.records.size(), 1u);
}

TEST(ApplyEventTest, OtherEventsGoStraightToTheStore) {
  auto snap = tesk_core::AppSnapshot::empty();
  const auto before = snap.health;
  apply_event_filtered(snap, NetEvent(NetEvent::Health{"s-net", LinkState::Connected}), nullptr);
  EXPECT_EQ(snap.health, before) << "a link the store does not keep changes nothing";
  apply_event_filtered(snap, NetEvent(NetEvent::Health{"wolfx", LinkState::Connected}), nullptr);
  EXPECT_EQ(snap.health[tesk_core::health_slot::kWolfx], LinkState::Connected);

  tesk_core::StationSample s;
  s.code = "A1";
  s.value = 2.5;
  apply_event_filtered(snap, NetEvent(NetEvent::Stations{"kmoni", {s}}), nullptr);
  ASSERT_EQ(snap.stations.size(), 1u);
  EXPECT_EQ(snap.stations[0].code, "kmoni:A1");
  apply_event_filtered(snap, NetEvent(NetEvent::StationClock{"snet", 1234}), nullptr);
  EXPECT_EQ(snap.station_clocks.at("snet"), 1234);

  tesk_core::VolcanoNotice v;
  v.name = "桜島";
  v.title = "噴火速報";
  apply_event_filtered(snap, NetEvent(NetEvent::Volcano{v}), nullptr);
  EXPECT_EQ(snap.volcanoes.size(), 1u);
  tesk_core::TyphoonInfo t;
  t.id = "2401";
  apply_event_filtered(snap, NetEvent(NetEvent::Typhoons{{t}}), nullptr);
  ASSERT_EQ(snap.typhoons.size(), 1u);
  apply_event_filtered(snap, NetEvent(NetEvent::Typhoons{{}}), nullptr);
  EXPECT_TRUE(snap.typhoons.empty());
}

}  // namespace
