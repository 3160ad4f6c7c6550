/*
 * Checks the labels that reports, records and stations show, and the conversion of records and
 * stations into the report form used by the header. The label methods decide between a measured
 * value and the "under investigation" text, using the source, the unknown flags and whether a
 * position exists. The conversion has to carry those flags along, so several tests label a record
 * both directly and after converting it. The last tests cover tsunami grade names and the rule for
 * what counts as a position.
 */
#include "tesk_core/model.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tesk_core;

TEST(EventLabels, DepthLabel) {
  // Zero depth depends on the source: for the JMA feed it reads as very shallow, while `cenc`
  // further down shows the same 0.0 as 0km.
  EewReport jma{.source = "wolfx-jma-eew", .depth_km = 0.0, .lat = 37.5, .lon = 137.2};
  EXPECT_EQ(jma.depth_label(), "极浅");
  EewReport assumed = jma;
  assumed.is_assumption = true;
  EXPECT_EQ(assumed.depth_label(), "极浅");  // assumed, but it has a position
  // Both coordinates are now within 0.01 of zero, so there is no position, and together with the
  // assumption flag that hides the depth.
  assumed.lat = 0.005;
  assumed.lon = -0.009;
  EXPECT_EQ(assumed.depth_label(), "调查中");
  EewReport cenc{.source = "cenc", .depth_km = 0.0};
  EXPECT_EQ(cenc.depth_label(), "0km");
  cenc.depth_km = 10.4;
  EXPECT_EQ(cenc.depth_label(), "10km");
  cenc.depth_km = 10.6;
  EXPECT_EQ(cenc.depth_label(), "11km");
  // Rounds to zero and must not print as "-0km".
  cenc.depth_km = -0.4;
  EXPECT_EQ(cenc.depth_label(), "0km");
  // Zero is matched with a tiny tolerance: 5e-10 still counts as zero depth, 2e-9 is a measured
  // depth that rounds to 0km.
  jma.depth_km = 5e-10;
  EXPECT_EQ(jma.depth_label(), "极浅");
  jma.depth_km = 2e-9;
  EXPECT_EQ(jma.depth_label(), "0km");
  // A feed that gave no depth: the assumed 10 km is never shown as measured,
  // whatever the family and however well the epicentre is known.
  for (const char* source : {"wolfx-cea-pr:四川", "wolfx-jma-eew", "gq"}) {
    EewReport unknown{.source = source, .depth_km = kUnknownDepthKm, .lat = 30.6, .lon = 103.9};
    // The flag decides, not the number: a feed may really measure the same depth, so the value
    // can't serve as the marker.
    unknown.depth_unknown = true;
    EXPECT_EQ(unknown.depth_label(), "调查中") << source;
  }

  EqRecord record{.source = "p2pquake", .depth_km = 0.0};
  EXPECT_EQ(record.depth_label(), "极浅");
  record.hypocenter_unknown = true;
  EXPECT_EQ(record.depth_label(), "调查中");
  EXPECT_EQ(format_depth_label("usgs", false, 33.0), "33km");

  // A report abroad gives its epicentre but no depth: never "very shallow".
  EqRecord foreign{.source = "p2pquake", .lat = 54.4, .lon = -160.7, .depth_km = 0.0};
  // Without this flag the 0.0 would read as very shallow, as it does for the first record above.
  // The conversion must copy the flag, or the header would make that claim.
  foreign.depth_unknown = true;
  EXPECT_EQ(foreign.depth_label(), "调查中");
  const EewReport header = foreign.as_header_report();
  EXPECT_EQ(header.depth_label(), "调查中");
  EXPECT_TRUE(header.depth_unknown);
  EXPECT_DOUBLE_EQ(header.lat, 54.4);  // the epicentre is still placed
  EXPECT_FALSE(header.is_assumption);
}

// An assumed epicentre comes with a placeholder magnitude (JMA sends 1.0):
// it is never shown as a measurement.
TEST(EventLabels, AssumedEpicentreHasNoMagnitude) {
  struct Case {
    const char* name;
    EewReport report;
    bool assumed;
    const char* label;
  };
  EewReport plum{.source = "wolfx-jma-eew", .magnitude = 1.0, .depth_km = 10.0, .lat = 35.0, .lon = 140.0};
  plum.is_assumption = true;
  EewReport measured = plum;
  measured.is_assumption = false;
  measured.magnitude = 6.05;
  EewReport zero = measured;
  zero.magnitude = 0.0;
  // These two records go through the conversion before they are labelled. An unknown hypocentre
  // alone must leave the magnitude readable, while an unknown magnitude must hide it even though
  // the position is known.
  EqRecord hypo_unknown{.source = "p2pquake", .magnitude = 5.4};
  hypo_unknown.hypocenter_unknown = true;
  EqRecord mag_unknown{.source = "p2pquake", .magnitude = 0.0, .lat = 35.0, .lon = 140.0};
  mag_unknown.magnitude_unknown = true;
  const Case cases[] = {
      {"assumed epicentre, placeholder M1.0", plum, true, "调查中"},
      {"measured", measured, false, "M6.0"},
      {"not given, not assumed", zero, false, "M0.0"},
      // A report whose epicentre is under investigation still knows its size.
      {"record with its hypocentre under investigation", hypo_unknown.as_header_report(), false, "M5.4"},
      {"record with its magnitude under investigation", mag_unknown.as_header_report(), true, "调查中"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report.magnitude_assumed(), c.assumed) << c.name;
    EXPECT_EQ(c.report.magnitude_label(), c.label) << c.name;
  }
}

TEST(EventLabels, MagnitudeLabel) {
  EqRecord r{.magnitude = 6.05};
  EXPECT_EQ(r.magnitude_label(), "M6.0");  // 6.05 is just below 6.05 in binary
  // 5.25 is exact in binary, so this is a true tie, and it goes to the even digit: 5.2, not 5.3.
  r.magnitude = 5.25;
  EXPECT_EQ(r.magnitude_label(), "M5.2");
  r.magnitude = 7.0;
  EXPECT_EQ(r.magnitude_label(), "M7.0");
  r.magnitude = -0.5;  // micro-earthquakes carry negative magnitudes
  EXPECT_EQ(r.magnitude_label(), "M-0.5");
  r.magnitude = -0.04;  // rounds to zero: no minus sign on a zero
  EXPECT_EQ(r.magnitude_label(), "M0.0");
  r.magnitude_unknown = true;
  EXPECT_EQ(r.magnitude_label(), "调查中");
}

TEST(EventLabels, SerialMark) {
  struct Case {
    std::string source;
    std::uint32_t serial;
    bool is_final;
    bool is_cancel;
    // Empty means that no mark is shown at all.
    std::optional<std::string> mark;
  };
  // A cancelled report has no mark, even when it is also final. The final mark replaces the number
  // for the JMA feed and needs no serial, but a final `cenc` report keeps its number. Otherwise
  // serials 1 to 9999 are shown; 0 and anything from 10000 up are not.
  const std::vector<Case> cases = {
      {"wolfx-jma-eew", 3, false, false, "#3"},
      {"wolfx-jma-eew", 3, true, false, "#终"},
      {"wolfx-jma-eew", 0, true, false, "#终"},
      {"wolfx-jma-eew", 3, true, true, std::nullopt},
      {"cenc", 3, true, false, "#3"},
      {"cenc", 0, false, false, std::nullopt},
      {"cenc", 1, false, false, "#1"},
      {"cenc", 9999, false, false, "#9999"},
      {"cenc", 10000, false, false, std::nullopt},
      {"cenc", 12000, true, false, std::nullopt},
      {"cenc", 4294967295u, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EewReport r{.source = c.source, .serial = c.serial, .is_final = c.is_final, .is_cancel = c.is_cancel};
    EXPECT_EQ(r.serial_mark(), c.mark) << c.source << " #" << c.serial;
  }
}

TEST(PseudoReports, RecordWithUnknownValuesHasNothingToPlace) {
  // The record holds real numbers next to its unknown flags, so the test shows that the flags win:
  // magnitude, depth and coordinates must all come out as 0.
  const EqRecord record{.source = "cenc", .place = "四川", .time_text = "2023-11-15 06:13:20",
                        .magnitude = 4.5, .intensity_text = "Ⅴ", .lat = 30.1, .lon = 103.2,
                        .depth_km = 10.0, .origin_ms = 1'700'000'000'000,
                        .intensity_kind = IntensityKind::Cn, .is_automatic = true,
                        .magnitude_unknown = true, .hypocenter_unknown = true, .level = 5};
  const EewReport r = record.as_header_report();
  const EewReport want{.source = "cenc", .event_id = "record:四川", .serial = 0, .place = "四川",
                       .magnitude = 0.0, .depth_km = 0.0, .lat = 0.0, .lon = 0.0,
                       .origin_ms = 1'700'000'000'000, .intensity_text = "Ⅴ", .final_seen_ms = 0,
                       .intensity_kind = IntensityKind::Cn, .is_final = false, .is_cancel = false,
                       .is_assumption = true, .is_warning = false, .level = 5};
  // Compares the whole struct, so a field left out of `want` must keep its default. A new field
  // filled by the conversion has to be added there as well.
  EXPECT_EQ(r, want);

  EqRecord known = record;
  known.magnitude_unknown = false;
  known.hypocenter_unknown = false;
  const EewReport k = known.as_header_report();
  EXPECT_EQ(k.magnitude, 4.5);
  EXPECT_EQ(k.depth_km, 10.0);
  EXPECT_EQ(k.lat, 30.1);
  EXPECT_EQ(k.lon, 103.2);
  EXPECT_FALSE(k.is_assumption);

  EqRecord only_magnitude = known;
  only_magnitude.magnitude_unknown = true;
  const EewReport m = only_magnitude.as_header_report();
  // An unknown magnitude is enough to mark the report as assumed, so this flag alone doesn't mean
  // that the epicentre is missing.
  EXPECT_TRUE(m.is_assumption);
  EXPECT_EQ(m.magnitude, 0.0);
  EXPECT_EQ(m.lat, 30.1);  // the position is still known
}

TEST(PseudoReports, Station) {
  const StationSample s{.code = "kma:1234", .name = "서울", .intensity_text = "3", .lat = 37.5,
                        .lon = 127.0, .value = 3.2, .intensity_kind = IntensityKind::Jma, .level = 3};
  // The id is the prefix plus the station code, which may itself contain a colon. The measured 3.2
  // is not carried over; magnitude and depth keep their defaults.
  const EewReport want{.source = "station", .event_id = "station:kma:1234", .place = "서울",
                       .lat = 37.5, .lon = 127.0, .intensity_text = "3",
                       .intensity_kind = IntensityKind::Jma, .level = 3};
  EXPECT_EQ(s.as_header_report(), want);
  EXPECT_TRUE(want.event_id.starts_with(kStationIdPrefix));
}

TEST(Tsunami, GradeNames) {
  struct Case {
    std::string grade;
    std::string text;
  };
  // Grades match exactly, with case and spaces counting: "warning" and " Warning" fall through to
  // the plain forecast text, as does an empty grade.
  const std::vector<Case> cases = {
      {"MajorWarning", "大海啸警报"}, {"Major", "大海啸警报"},  {"Warning", "海啸警报"},
      {"Watch", "海啸注意报"},        {"Cancel", "海啸情报解除"}, {"Forecast", "海啸预报"},
      {"", "海啸预报"},               {"warning", "海啸预报"},    {" Warning", "海啸预报"},
  };
  for (const auto& c : cases) EXPECT_EQ(tsunami_grade_zh(c.grade), c.text) << c.grade;
}

TEST(Position, SmallOffsetsFromZeroAreNoPosition) {
  // The limit of 0.01 is inclusive, and one coordinate beyond it is enough, so a place on the
  // equator or the prime meridian still has a position.
  EXPECT_FALSE(has_position(0.0, 0.0));
  EXPECT_FALSE(has_position(0.01, -0.01));
  EXPECT_TRUE(has_position(0.0, 0.011));
  EXPECT_TRUE(has_position(-0.02, 0.0));
}

}  // namespace
