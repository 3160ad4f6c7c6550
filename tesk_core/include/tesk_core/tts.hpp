#pragma once
// Spoken Simplified Chinese texts of early warnings and earthquake reports,
// handed by the shell to the speech queue. Chinese whatever the interface
// language. Pure functions, any thread; equal inputs give equal texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "tesk_core/model.hpp"

namespace tesk_core::tts {

// Brackets and bars become blanks, white-space runs one blank, ends trimmed;
// nothing left gives "未知地点".
std::string sanitize_place(std::string_view place);

// Spoken agency name: the provincial bureau, or the family's name. JMA
// depends on the flags: "日本气象厅", or "日本气象厅警报"/"日本气象厅预报" for
// early warnings.
std::string agency_tts_name(std::string_view source, bool early_warning, bool warning);

// "预估最大烈度{level}" (Chinese scale) or "推定最大震度{value}" (JMA scale,
// a reading of the scale in its canonical text: "5强" for "5強" and "5+");
// empty when there is nothing to say.
std::string intensity_phrase(bool cn_scale, std::string_view intensity_text, std::uint8_t level);

std::string build_eew_tts_script(const EewReport& report);

// Origin times are spoken in UTC+8 for every agency.
std::string build_record_tts_script(const EqRecord& record);

}  // namespace tesk_core::tts
