/*
 * Feeds JSON text frames to the three station readers (kmoni, snet and kma) and checks the events
 * they send, which are taken back through Capture. A reader keeps its station list in an object
 * the test owns, and a later frame with values alone is matched to that list by position. The
 * order of the calls within a test therefore matters: a list frame first, then value frames, with
 * the channel emptied between steps so that each check sees the events of one step. Further tests
 * cover the hash function, the dating of batches, unusable coordinates and log lines.
 */
#include "tesk_net/adapter/stations.hpp"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/log_capture.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

using namespace tesk_net::adapter;
using tesk_net::bus::NetEvent;
using tesk_net::testing::Capture;

namespace {

// Each element after the first tests one rule: no code, other key names with the latitude as text,
// both coordinates zero, and only the latitude zero. The last must still count as a position.
const char* kList = R"([{"code": "A", "name": "Alpha", "lat": 35, "lon": 139},
                        {"name": "no code", "lat": 36, "lon": 140},
                        {"code": "C", "latitude": "36.5", "lng": 140.5},
                        {"code": "D", "lat": 0, "lon": 0},
                        {"code": "E", "lat": 0, "lon": 140}])";

// Joins code and text as "A=4", so one comparison checks which stations got a sample, their order
// and their text.
std::vector<std::string> codes(const std::vector<tesk_core::StationSample>& samples) {
  std::vector<std::string> out;
  for (const auto& s : samples) out.push_back(s.code + "=" + s.intensity_text);
  return out;
}

}  // namespace

TEST(SipHash, ReferenceVectorAndVariant) {
  // SipHash-2-4 reference: key 00..0f, message 00..0e.
  std::array<std::uint8_t, 15> msg{};
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(siphash(msg, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0xa129ca6149be45e5ULL);
  // siphash13 must agree with the general function at 1 and 3 rounds, and differ from it at 2 and
  // 4.
  EXPECT_NE(siphash13(msg), siphash(msg, 0, 0, 2, 4));
  EXPECT_EQ(siphash13(msg), siphash(msg, 0, 0, 1, 3));
}

TEST(KmoniFrame, ListThenValues) {
  Capture cap;
  std::vector<KmoniMeta> meta;
  // Values that come before any list have no stations to belong to, so no event is sent.
  ingest_kmoni_frame(meta, cap.tx, R"({"type": "kmoni", "int": [1, 2]})");
  EXPECT_TRUE(cap.drain().empty());

  ingest_kmoni_frame(meta, cap.tx, fmt::format(R"({{"stations": {}}})", kList));
  ASSERT_EQ(meta.size(), 4u);  // the element without a code is left out
  // C has moved up to index 1 because the element before it was dropped. Its missing name falls
  // back to the code, and the text "36.5" is read as a number.
  EXPECT_EQ(meta[1], (KmoniMeta{"C", "C", 36.5, 140.5}));
  auto batch = cap.take<NetEvent::Stations>();
  EXPECT_TRUE(batch.empty());  // a list without values sends nothing

  // Values line up with the kept list A, C, D, E, not with the JSON list that still had five
  // elements. So 4.49 goes to C and rounds to 4, 9.0 falls on D, and 6.5 goes to E and rounds to
  // 7.
  ingest_kmoni_frame(meta, cap.tx, R"({"int": [-3.0, 4.49, 9.0, 6.5, 1.0]})");
  batch = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].source, "kmoni");
  // D sits at (0, 0): no sample; the fifth value has no station.
  EXPECT_EQ(codes(batch[0].samples), (std::vector<std::string>{"A=-3", "C=4", "E=7"}));
  // The level is a scale of its own, not the number in the text: 6.5 reads "7" but has level 9,
  // and -3 has level 0.
  EXPECT_EQ(batch[0].samples[2].level, 9);
  EXPECT_EQ(batch[0].samples[0].level, 0);

  // -3.01 lies just under the lowest accepted value, "x" is no number, and 4.5 falls on D, which
  // has no position. The batch is still sent, with no samples in it.
  ingest_kmoni_frame(meta, cap.tx, R"({"int": [-3.01, "x", 4.5]})");
  batch = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(codes(batch[0].samples), (std::vector<std::string>{}));

  // 4.5 is the lower edge of level 5; the 4.49 above still read as 4.
  ingest_kmoni_frame(meta, cap.tx, R"({"int": [4.5, 1, 1, 1]})");
  EXPECT_EQ(cap.take<NetEvent::Stations>()[0].samples[0].level, 5);

  // The error frame carries an empty list as well, so the size check after the loop also proves
  // that an ignored frame leaves the stored list alone.
  for (const char* ignored : {R"({"type": "error", "stations": [], "int": [1]})", R"({"type": "pong", "int": [1]})",
                              R"({"type": "other", "values": [1]})", "[]", "x"}) {
    ingest_kmoni_frame(meta, cap.tx, ignored);
    EXPECT_TRUE(cap.drain().empty()) << ignored;
  }
  EXPECT_EQ(meta.size(), 4u);
  // An empty value array is still an array of values: it sends an empty batch, where a frame
  // without the key sends nothing.
  ingest_kmoni_frame(meta, cap.tx, R"({"int": []})");
  batch = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch[0].samples.empty());
}

TEST(SnetFrame, FingerprintTurnsRepeatsIntoClockTicks) {
  Capture cap;
  SnetFrameState state;
  // Unlike the kmoni reader, this one keeps the element without a code, so all five places stay
  // and values line up with the original list.
  ingest_snet_frame(state, cap.tx, fmt::format(R"({{"type": "s-net", "stations": {}}})", kList));
  ASSERT_EQ(state.meta.size(), 5u);
  EXPECT_EQ(state.meta[1].code, "1");  // keeps its place under its position
  EXPECT_TRUE(cap.drain().empty());

  // 89.9 is accepted and reads as 7, while 90.0 gives C no sample. The 2 falls on D, which has no
  // position, so three samples are left.
  const char* values = R"({"time": 1700000000000, "timestamp": "1700000000000", "int": [1.0, 89.9, 90.0, 2, 3]})";
  ingest_snet_frame(state, cap.tx, values);
  auto first = cap.drain();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].is<NetEvent::Stations>());
  EXPECT_EQ(codes(first[0].get_if<NetEvent::Stations>()->samples),
            (std::vector<std::string>{"A=1", "1=7", "E=3"}));
  EXPECT_NE(state.last_hash, 0u);

  // The same data time as text and the same values: a repeat.
  ingest_snet_frame(state, cap.tx, R"({"time": "1700000000000", "timestamp": 1700000000000.9, "int": [1, 89.9, 90, 2, 3]})");
  auto tick = cap.take<NetEvent::StationClock>();
  ASSERT_EQ(tick.size(), 1u);
  EXPECT_EQ(tick[0].source, "snet");
  // The fraction of 1700000000000.9 is cut off, not rounded up.
  EXPECT_EQ(tick[0].data_ms, 1'700'000'000'000);

  // The timestamp is no part of what makes a repeat: time and values stay the same here, so each
  // frame gives a tick. Text with an exponent, a number below 1000000000000 and null give no data
  // time, but spaces and a plus sign around whole digits are accepted.
  for (const char* ts : {R"("1.7e12")", "999999999999", "null", R"(" +1700000000001 ")"}) {
    ingest_snet_frame(state, cap.tx, fmt::format(R"({{"time": 1700000000000, "timestamp": {}, "int": [1, 89.9, 90, 2, 3]}})", ts));
    auto t = cap.take<NetEvent::StationClock>();
    ASSERT_EQ(t.size(), 1u) << ts;
    if (std::string_view(ts) == R"(" +1700000000001 ")") {
      EXPECT_EQ(t[0].data_ms, 1'700'000'000'001);
    } else {
      EXPECT_EQ(t[0].data_ms, std::nullopt) << ts;
    }
  }

  // A new list with the same data is still a repeat, but the list is replaced.
  ingest_snet_frame(state, cap.tx, R"({"stations": [{"code": "Z", "lat": 1, "lon": 1}], "time": 1700000000000,
                                       "int": [1, 89.9, 90, 2, 3]})");
  EXPECT_EQ(cap.take<NetEvent::StationClock>().size(), 1u);
  EXPECT_EQ(state.meta.size(), 1u);

  // Another time with the same values: a new batch.
  ingest_snet_frame(state, cap.tx, R"({"time": 1700000060000, "int": [1, 89.9, 90, 2, 3]})");
  auto batch = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batch.size(), 1u);
  // The list now holds Z alone, so the first value is used and the other four have no station.
  EXPECT_EQ(codes(batch[0].samples), (std::vector<std::string>{"Z=1"}));
}

// The relay's batches are dated by the data's own time, not by when they
// arrived: a relay replaying ten-minute-old data must not look live.
TEST(SnetFrame, BatchesAreDatedByTheirDataTime) {
  constexpr std::int64_t kNow = 1'765'000'000'000;
  constexpr std::int64_t kTenMinutesAgo = kNow - 600'000;
  struct Case {
    const char* timestamp;  // JSON text of the key, or nullptr for none
    std::int64_t clock_ms;
  };
  // The table below stores bare pointers into this string and the next, so both must outlive the
  // loop.
  const std::string old = std::to_string(kTenMinutesAgo);
  const std::string quoted = fmt::format(R"(" {} ")", kTenMinutesAgo);
  const Case cases[] = {
      {old.c_str(), kTenMinutesAgo},
      {quoted.c_str(), kTenMinutesAgo},
      {nullptr, kNow},           // no data time: the arrival dates it
      {"999999999999", kNow},    // not an epoch in milliseconds
      {R"("soon")", kNow},
  };
  int n = 0;
  for (const Case& c : cases) {
    Capture cap;
    SnetFrameState state;
    // A clock fixed at kNow makes the arrival time exact, so the fallback can be compared for
    // equality.
    tesk_util::ManualClock clock(kNow);
    auto snap = tesk_core::AppSnapshot::empty(clock);
    const std::string ts = c.timestamp == nullptr ? "" : fmt::format(R"("timestamp": {},)", c.timestamp);
    // The time key counts 1 to 5, far from both expected results, so the clock checked below
    // cannot have come from it.
    ingest_snet_frame(state, cap.tx,
                      fmt::format(R"({{"stations": {}, "time": {}, {} "int": [5.2, 1, 1, 1, 1]}})", kList, ++n, ts));
    for (auto& e : cap.drain()) tesk_net::apply_event_filtered(snap, std::move(e), nullptr);
    // Four of the five stations get a sample, since D has no position; the one without a code is
    // among them.
    ASSERT_EQ(snap.stations.size(), 4u);
    EXPECT_EQ(snap.station_clocks.at("snet"), c.clock_ms) << (c.timestamp ? c.timestamp : "none");
  }
}

TEST(KmaFrame, MmiLevels) {
  Capture cap;
  std::vector<KmoniMeta> meta;
  // List and values arrive in one frame, and the list is applied first. The texts checked below
  // show 2.5 rounding up to Ⅲ, 11.49 down to Ⅺ and 12.6 held at Ⅻ. 0.7 gives a dash although it
  // would round to 1, and -0.5 gives E no sample.
  ingest_kma_station_frame(meta, cap.tx, R"({"stations": [{"lat": 37, "lon": 127}, {"code": "B", "lat": 37, "lon": 127},
      {"code": "C", "lat": 37, "lon": 127}, {"code": "D", "lat": 37, "lon": 127}, {"code": "E", "lat": 37, "lon": 127},
      {"code": "F", "lat": 37, "lon": 127}],
      "mmi": [0.7, 1.0, 2.5, 12.6, -0.5, 11.49]})");
  auto batch = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].source, "kma");
  EXPECT_EQ(codes(batch[0].samples), (std::vector<std::string>{"0=—", "B=Ⅰ", "C=Ⅲ", "D=Ⅻ", "F=Ⅺ"}));
  EXPECT_EQ(batch[0].samples[3].level, 12);
  // Only the level is capped at 12; the value keeps the number as received.
  EXPECT_DOUBLE_EQ(batch[0].samples[3].value, 12.6);
  EXPECT_EQ(batch[0].samples[0].intensity_kind, tesk_core::IntensityKind::Cn);
}

TEST(StationPosition, NonFiniteCoordinatesCountAsNoPosition) {
  // Coordinates that read as NaN or infinity would put a station nowhere on
  // the map; only the finite one ("OK") may give a sample on every relay.
  const char* list = R"([{"code": "N1", "lat": "nan", "lon": 140},
                         {"code": "N2", "lat": 35, "lon": "NaN"},
                         {"code": "I1", "lat": "inf", "lon": 140},
                         {"code": "I2", "lat": 35, "lon": "-infinity"},
                         {"code": "OK", "lat": 35, "lon": 140}])";
  Capture cap;
  std::vector<KmoniMeta> kmoni;
  ingest_kmoni_frame(kmoni, cap.tx, fmt::format(R"({{"stations": {}, "int": [1, 1, 1, 1, 1]}})", list));
  SnetFrameState snet;
  ingest_snet_frame(snet, cap.tx, fmt::format(R"({{"stations": {}, "int": [1, 1, 1, 1, 1]}})", list));
  std::vector<KmoniMeta> kma;
  ingest_kma_station_frame(kma, cap.tx, fmt::format(R"({{"stations": {}, "mmi": [1, 1, 1, 1, 1]}})", list));

  // The three readers share one channel but have separate lists, so one batch from each is
  // expected.
  const auto batches = cap.take<NetEvent::Stations>();
  ASSERT_EQ(batches.size(), 3u);
  for (const auto& batch : batches) {
    ASSERT_EQ(batch.samples.size(), 1u) << batch.source;
    EXPECT_EQ(batch.samples[0].code, "OK") << batch.source;
  }
}

TEST(StationLists, ControlFramesAndListDebugLines) {
  // Must be in place before the first frame is read, since it sees only what is logged while it
  // exists.
  tesk_test::LogCapture logs;
  Capture cap;
  std::vector<KmoniMeta> kmoni;
  SnetFrameState snet;
  std::vector<KmoniMeta> kma;
  // Carries a list and values under both value keys, so each reader would have something to take
  // if it did not skip the frame by its type.
  const std::string heartbeat = fmt::format(R"({{"type": "heartbeat", "stations": {}, "int": [1], "mmi": [1]}})", kList);
  ingest_kmoni_frame(kmoni, cap.tx, heartbeat);
  ingest_snet_frame(snet, cap.tx, heartbeat);
  ingest_kma_station_frame(kma, cap.tx, heartbeat);
  EXPECT_TRUE(cap.drain().empty());
  EXPECT_TRUE(kmoni.empty());
  EXPECT_TRUE(snet.meta.empty());
  EXPECT_TRUE(kma.empty());
  EXPECT_TRUE(logs.lines().empty());

  const std::string list = fmt::format(R"({{"stations": {}}})", kList);
  ingest_kmoni_frame(kmoni, cap.tx, list);
  ingest_snet_frame(snet, cap.tx, list);
  ingest_kma_station_frame(kma, cap.tx, list);
  // The counts differ because kmoni drops the element without a code and snet keeps it.
  EXPECT_EQ(logs.matching({"debug", "kmoni: stations meta", "n=4"}).size(), 1u);
  EXPECT_EQ(logs.matching({"debug", "snet stations meta", "n=5"}).size(), 1u);
  EXPECT_EQ(logs.lines().size(), 2u);  // the KMA list reader logs nothing
  EXPECT_EQ(kma.size(), 5u);
}
