// The domain core's readers of feed texts and the texts built from them:
// intensity texts, agency ids, wind radii, typhoon grades, and the speech
// scripts and labels of reports carrying those texts. The first 24 bytes give
// a magnitude, a depth and a distance (any bit pattern: NaN, infinities,
// subnormals), the rest is the text. Levels must stay on their scales, and
// valid UTF-8 in must give valid UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tesk_core/agency.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_core/typhoon.hpp"
#include "tesk_util/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return 0;
  double magnitude = 0;
  double depth = 0;
  double distance = 0;
  std::memcpy(&magnitude, data, 8);
  std::memcpy(&depth, data + 8, 8);
  std::memcpy(&distance, data + 16, 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 24, size - 24);
  const bool valid = tesk_util::text::is_valid_utf8(text);
  const auto utf8_kept = [valid](std::string_view out) {
    check(!valid || tesk_util::text::is_valid_utf8(out));
  };
  using tesk_core::IntensityKind;
  namespace intensity = tesk_core::intensity;
  namespace estimate = tesk_core::estimate;
  namespace agency = tesk_core::agency;

  check(intensity::jma_shindo_level(text) <= 9);
  check(intensity::cn_intensity_level(text) <= 12);
  for (const IntensityKind kind : {IntensityKind::Jma, IntensityKind::Cn}) {
    const auto site = estimate::estimate_at_site(kind, magnitude, depth, distance);
    check(site.level <= (kind == IntensityKind::Cn ? 12 : 9));
    const auto filled = estimate::fill_intensity(kind, text, magnitude, depth);
    check(filled.level <= (kind == IntensityKind::Cn ? 12 : 9));
    utf8_kept(filled.text);
    const auto shown = intensity::prefer_intensity_scale(kind, data[0], text, text);
    utf8_kept(shown.text);
  }
  (void)intensity::instrumental_display_text(magnitude);
  (void)intensity::instrumental_half_step_text(depth);

  utf8_kept(agency::agency_bracket(text));
  utf8_kept(agency::place_with_agency(text, text));
  utf8_kept(agency::cea_pr_agency_id(agency::cea_pr_province(text)));
  (void)tesk_core::eew_sidebar_group_key(text);
  check(agency::eew_feed_priority(text) >= 1 && agency::eew_feed_priority(text) <= 3);

  if (const auto q = tesk_core::TyphoonQuadrants::from_pipe(text)) {
    check(q->ne + q->se + q->sw + q->nw > 0.0);
  }
  check(tesk_core::typhoon_grade_level(text, static_cast<std::int32_t>(data[1]) - 100) <= 5);

  const tesk_core::EewReport eew{.source = std::string(text), .serial = data[2], .place = std::string(text),
                                 .magnitude = magnitude, .depth_km = depth, .lat = distance,
                                 .origin_ms = static_cast<std::int64_t>(data[3]) << 40,
                                 .intensity_text = std::string(text),
                                 .intensity_kind = (data[4] & 1) ? IntensityKind::Cn : IntensityKind::Jma,
                                 .is_final = (data[4] & 2) != 0, .is_assumption = (data[4] & 4) != 0,
                                 .is_warning = (data[4] & 8) != 0, .level = data[5]};
  utf8_kept(tesk_core::tts::build_eew_tts_script(eew));
  utf8_kept(eew.depth_label());
  (void)eew.serial_mark();
  const tesk_core::EqRecord record{.source = std::string(text), .place = std::string(text),
                                   .magnitude = magnitude, .intensity_text = std::string(text),
                                   .depth_km = depth, .origin_ms = static_cast<std::int64_t>(data[6]) << 40,
                                   .intensity_kind = eew.intensity_kind, .is_automatic = (data[4] & 16) != 0,
                                   .magnitude_unknown = (data[4] & 32) != 0,
                                   .hypocenter_unknown = (data[4] & 64) != 0, .level = data[7]};
  utf8_kept(tesk_core::tts::build_record_tts_script(record));
  utf8_kept(record.magnitude_label());
  utf8_kept(record.as_header_report().event_id);
  return 0;
}
