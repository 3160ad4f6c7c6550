/*
 * Sends network events through apply_event_filtered into a snapshot that starts empty, and checks
 * what the snapshot then holds. The filters are passed by pointer, and null means that no record
 * is filtered. The tests cover which earthquake records the magnitude, place and family settings
 * let through, that warnings and tsunami notices pass regardless of them, how other events change
 * the store, and how often a volcano without a position is logged.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

namespace {

using tesk_net::apply_event_filtered;
using tesk_net::bus::NetEvent;
using tesk_core::LinkState;

// Position and origin time are fixed, so the cases differ only in source, place and magnitude.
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
  // Has blanks around the entry and an empty entry after the bar. The dropped "云南" rows show that
  // the empty entry does not match every place.
  filters.place_whitelist = " 四川 | ";
  struct Case {
    tesk_core::EqRecord r;
    bool kept;
  };
  const double nan = std::nan("");
  // 2.9999999995 passes a threshold of 3.0, so the comparison allows for rounding, while 2.999 is
  // too far below. A NaN magnitude fails a threshold of 3.0 but passes one of 0, and a magnitude
  // flagged as unknown passes even with NaN.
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
    // A new snapshot for each case, so the expected count is only ever 0 or 1.
    auto snap = tesk_core::AppSnapshot::empty();
    apply_event_filtered(snap, NetEvent(NetEvent::Record{c.r}), &filters);
    EXPECT_EQ(snap.records.size(), c.kept ? 1u : 0u);
    // Without filters every record is stored.
    auto unfiltered = tesk_core::AppSnapshot::empty();
    apply_event_filtered(unfiltered, NetEvent(NetEvent::Record{c.r}), nullptr);
    EXPECT_EQ(unfiltered.records.size(), 1u);
  }
  // "some-agency" has no setting of its own and follows the "other" switch: the record refused in
  // the table above is now kept.
  filters.record_enabled["other"] = true;
  auto snap = tesk_core::AppSnapshot::empty();
  apply_event_filtered(snap, NetEvent(NetEvent::Record{record("some-agency", "Nowhere", 7.0)}), &filters);
  EXPECT_EQ(snap.records.size(), 1u);
}

TEST(ApplyEventTest, RecordFiltersNeverTouchWarningsOrTsunamiNotices) {
  // Filters that would drop any JMA record: a warning must still get through.
  tesk_config::FiltersConfig filters;
  filters.record_enabled["jma"] = false;
  filters.record_mag["jma"] = 9.5;
  auto snap = tesk_core::AppSnapshot::empty();
  tesk_core::EewReport eew;
  eew.source = "wolfx-jma-eew";
  eew.event_id = "20240101161010";
  eew.serial = 1;
  eew.place = "石川県能登地方";
  eew.magnitude = 4.0;
  eew.lat = 37.5;
  eew.lon = 137.2;
  eew.origin_ms = tesk_util::now_ms();
  apply_event_filtered(snap, NetEvent(NetEvent::Eew{eew}), &filters);
  // ASSERT rather than EXPECT, because the next line indexes the first element.
  ASSERT_EQ(snap.eews.size(), 1u);
  EXPECT_EQ(snap.eews[0].event_id, "20240101161010");

  tesk_core::TsunamiInfo notice;
  notice.title = "津波警報";
  notice.grade = "Warning";
  notice.source = "jma";
  notice.issued_ms = tesk_util::now_ms();
  apply_event_filtered(snap, NetEvent(NetEvent::Tsunami{notice}), &filters);
  ASSERT_TRUE(snap.tsunami.has_value());
  EXPECT_EQ(snap.tsunami->title, "津波警報");
}

TEST(ApplyEventTest, OtherEventsGoStraightToTheStore) {
  auto snap = tesk_core::AppSnapshot::empty();
  // A copy of the health state, to show that the event for "s-net" leaves all of it unchanged.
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
  // The store puts the feed name before the station code, so equal codes from two feeds stay
  // distinct.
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
  // A typhoon event replaces the whole list, so an empty one clears what the previous event
  // stored.
  apply_event_filtered(snap, NetEvent(NetEvent::Typhoons{{}}), nullptr);
  EXPECT_TRUE(snap.typhoons.empty());
}

// A volcano the position table does not know gets no marker: the log says
// so once per volcano, not with every notice of it.
TEST(ApplyEventTest, AVolcanoWithoutPositionIsLoggedOnce) {
  // A latitude and longitude of 0, the defaults here, stand for a volcano without a known
  // position.
  auto notice = [](std::string name, std::string time, double lat = 0, double lon = 0) {
    tesk_core::VolcanoNotice v;
    v.source = "jma-volcano";
    v.name = std::move(name);
    v.title = "噴火予報";
    v.time_text = std::move(time);
    v.lat = lat;
    v.lon = lon;
    return v;
  };
  // Must exist before the first event is applied, or the log line could be missed.
  tesk_test::LogCapture logs;
  auto snap = tesk_core::AppSnapshot::empty();
  apply_event_filtered(snap, NetEvent(NetEvent::Volcano{notice("浅間山", "2024-01-01 08:00")}), nullptr);
  apply_event_filtered(snap, NetEvent(NetEvent::Volcano{notice("浅間山", "2024-01-01 08:00")}), nullptr);
  apply_event_filtered(snap, NetEvent(NetEvent::Volcano{notice("浅間山", "2024-01-01 09:00")}), nullptr);
  apply_event_filtered(snap, NetEvent(NetEvent::Volcano{notice("桜島", "2024-01-01 09:00", 31.593, 130.657)}),
                       nullptr);
  // Four notices leave three entries: the second repeats the name and time of the first and adds
  // nothing, while the 09:00 notice counts as new.
  EXPECT_EQ(snap.volcanoes.size(), 3u);
  // Three notices named this volcano, two of them distinct, yet one line is logged.
  EXPECT_EQ(logs.matching({"浅間山"}).size(), 1u);
  EXPECT_TRUE(logs.matching({"桜島"}).empty());
}

}  // namespace
