/*
 * Builds the Chinese text to be spoken for an earthquake early warning or for an earthquake
 * record. Both builders go in the same order: the agency's title, the place with its magnitude,
 * then the intensity when there is one; a record also gets its origin time and depth. They share
 * the helpers for names, places and intensity, and no state is kept between calls.
 */
#include "tesk_core/tts.hpp"

#include <array>
#include <cmath>

#include "format.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_util/text.hpp"

namespace tesk_core::tts {
namespace {

using agency::AgencyFamily;

constexpr std::string_view kComma = "，";
constexpr std::string_view kStop = "。";

// The builders search these names: 预警 in a name stops build_eew_tts_script from adding its own,
// and 地震速报 or 地震信息 does the same in build_record_tts_script. Rewording a name can therefore change
// a title.
std::string_view spoken_family_name(AgencyFamily f) {
  switch (f) {
    case AgencyFamily::Jma: return "日本气象厅";
    case AgencyFamily::Cea: return "中国预警网";
    case AgencyFamily::Cenc: return "中国地震台网中心";
    case AgencyFamily::Gq: return "GlobalQuake预警";
    case AgencyFamily::Usgs: return "美国地质调查局";
    case AgencyFamily::Cwa: return "台湾中央气象署";
    case AgencyFamily::Kma: return "韩国气象厅";
    case AgencyFamily::EarlyEst: return "意大利Early-est";
    case AgencyFamily::Ningxia: return "宁夏地震局";
    case AgencyFamily::Yunnan: return "云南地震局";
    case AgencyFamily::Shanxi: return "山西地震局";
    case AgencyFamily::Beijing: return "北京地震局";
    case AgencyFamily::Hko: return "香港天文台";
    case AgencyFamily::Emsc: return "欧洲地中海地震中心";
    case AgencyFamily::Sa: return "美国ShakeAlert预警";
    case AgencyFamily::Gfz: return "德国地学研究中心";
    case AgencyFamily::Bcsf: return "法国国家地震局";
    case AgencyFamily::Usp: return "巴西圣保罗大学";
    case AgencyFamily::Ingv: return "意大利国家地球物理与火山研究所";
    case AgencyFamily::Nrcan: return "加拿大国家地震研究中心";
    case AgencyFamily::Tmd: return "泰国气象局";
    case AgencyFamily::Mmd: return "马来西亚气象局";
    case AgencyFamily::Bmkg: return "印尼气象气候与地球物理局";
    case AgencyFamily::Geonet: return "新西兰地质灾害监测网";
    case AgencyFamily::Afad: return "土耳其地震研究中心";
    case AgencyFamily::Ipma: return "葡萄牙气象研究所";
    case AgencyFamily::Noa: return "希腊国家天文台";
    case AgencyFamily::Sed: return "瑞士地震服务中心";
    case AgencyFamily::Scsn: return "南加州地震数据中心";
    case AgencyFamily::Ipgp: return "巴黎地球物理研究所";
    case AgencyFamily::Infp: return "罗马尼亚国家地球物理研究所";
    case AgencyFamily::Isc: return "国际地震中心";
    case AgencyFamily::Knmi: return "荷兰皇家气象研究所";
    case AgencyFamily::Ncedc: return "北加州地震数据中心";
    case AgencyFamily::Lmu: return "慕尼黑大学地震服务中心";
    case AgencyFamily::Koeri: return "土耳其坎迪利天文台";
    case AgencyFamily::Gsras: return "俄罗斯科学院地球物理局";
    case AgencyFamily::Csn: return "智利国家地震中心";
    case AgencyFamily::Phivolcs: return "菲律宾火山地震研究所";
    case AgencyFamily::Ssn: return "墨西哥地震服务中心";
    case AgencyFamily::Ga: return "澳大利亚地震局";
    case AgencyFamily::Igepn: return "厄瓜多尔国家地球物理研究所";
    case AgencyFamily::Peru: return "秘鲁地震物理研究所";
    case AgencyFamily::Fssn: return "Fan Studio地震信息";
    case AgencyFamily::Other: return "地震情报";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default label, so a
  // compiler can warn when a family is added without a name.
  return "地震情报";
}

bool is_place_separator(char32_t cp) {
  switch (cp) {
    case U'【': case U'】': case U'[': case U']': case U'（': case U'）':
    case U'(': case U')': case U'|': case U'｜':
      return true;
    default:
      return tesk_util::text::is_unicode_white_space(cp);
  }
}

bool contains(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// "{}发生{:.1}级地震" or "{}发生地震".
std::string quake_clause(const std::string& place, double magnitude) {
  // Zero, negative and NaN magnitudes all fail this test and get the sentence without a number.
  if (magnitude > 0.0) return place + "发生" + tesk_util::num::fixed(magnitude, 1) + "级地震";
  return place + "发生地震";
}

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Proleptic Gregorian date and time of epoch seconds (days-from-civil
// inverted; exact for every 64-bit input this is given).
CivilTime civil_from_epoch_seconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. Second -1
  // gives day 0 and remainder -1, corrected here to day -1 and 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days are counted from 1 March of year 0, so that a leap day is the last day of its year and
  // month lengths follow one formula.
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. The offset for negative z makes the division round down,
  // which keeps doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February of the next calendar year.
  // For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1,
  // month 1 and year 369 + 1600 + 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
          static_cast<unsigned>(rem % 60)};
}

// A time known only to the minute is said to the minute: its ":00" is no
// second of the quake, which may have come up to 59 s later.
std::string spoken_time_utc8(std::int64_t origin_ms, bool to_minute) {
  constexpr std::int64_t kUtc8Seconds = 8 * 3600;
  // The eight hours are added before the split so that the date turns over at midnight UTC+8:
  // 16:00 UTC on 1 January is spoken as 0时0分 on 2 January.
  const CivilTime t = civil_from_epoch_seconds(origin_ms / 1000 + kUtc8Seconds);
  std::string out = std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日" +
                    std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分";
  if (!to_minute) out += std::to_string(t.second) + "秒";
  return out;
}

}  // namespace

std::string sanitize_place(std::string_view place) {
  std::string out;
  out.reserve(place.size());
  bool gap = false;
  std::size_t pos = 0;
  while (pos < place.size()) {
    const std::size_t start = pos;
    const char32_t cp = tesk_util::text::decode_next(place, pos);
    if (is_place_separator(cp)) {
      // A separator is only remembered here, and the space is written when more text follows.
      // Leading and trailing separators thus vanish and a run of them becomes one space: "【四川】 宜宾"
      // gives "四川 宜宾".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(place.substr(start, pos - start));
  }
  // A place that is empty or holds nothing but separators still needs a subject for the sentence.
  if (out.empty()) return "未知地点";
  return out;
}

std::string agency_tts_name(std::string_view source, bool early_warning, bool warning) {
  // A provincial bureau's name takes precedence over the family name, so it must be looked up
  // first.
  if (auto bureau = agency::provincial_bureau_name(source)) return std::move(*bureau);
  const AgencyFamily f = agency::agency_family(source);
  if (f == AgencyFamily::Jma && early_warning) {
    return warning ? "日本气象厅警报" : "日本气象厅预报";
  }
  return std::string(spoken_family_name(f));
}

// An empty result means there is nothing to say, and end_with_intensity then adds no full stop
// either. The scales weigh their inputs in opposite order: the Chinese one takes a nonzero level
// and reads the text only when the level is 0, while the other reads the text first and turns to
// the level only when the text is blank or a placeholder.
std::string intensity_phrase(bool cn_scale, std::string_view intensity_text, std::uint8_t level) {
  const std::string_view t = tesk_util::text::trim(intensity_text);
  if (cn_scale) {
    std::uint8_t l = level;
    if (l == 0) {
      if (t.empty() || t == "—") return {};
      l = intensity::cn_intensity_level(t);
      if (l == 0) return {};
    }
    return "预估最大烈度" + std::to_string(l);
  }
  std::string value;
  const std::uint8_t read = intensity::jma_shindo_level(t);
  if (read > 0 && intensity::is_scale_reading(IntensityKind::Jma, t)) {
    // One intensity is said one way, however its feed writes it: the JMA
    // list's "5+" and "5強" as P2PQuake's "5强".
    value = intensity::jma_level_text(read);
  } else if (contains(t, "弱") || contains(t, "强")) {
    value = t;
  } else if (t.empty() || t == "-" || t == "?" || t == "—") {
    if (level == 0) return {};
    // Spoken as the scale's own text: levels 5 to 9 are 5弱 to 7, so the bare
    // level number would announce a wrong intensity (level 6 is 5强, not 6).
    value = intensity::jma_level_text(level);
  } else {
    value = t;
  }
  return "推定最大震度" + value;
}

namespace {

// Appends "。" and the intensity phrase when there is one; without a phrase the
// script ends without a full stop.
void end_with_intensity(std::string& script, IntensityKind kind, std::string_view text,
                        std::uint8_t level) {
  const std::string phrase = intensity_phrase(kind == IntensityKind::Cn, text, level);
  if (phrase.empty()) return;
  script += kStop;
  script += phrase;
}

}  // namespace

std::string build_eew_tts_script(const EewReport& report) {
  const std::string name = agency_tts_name(report.source, true, report.is_warning);
  std::string title;
  std::string serial;
  // The JMA name for an early warning already ends in 警报 or 预报, so it takes no suffix. The final
  // report is announced as such in place of its number, and serial 0 adds nothing.
  if (agency::agency_family(report.source) == AgencyFamily::Jma) {
    title = name;
    if (report.is_final) {
      serial = "最终报";
    } else if (report.serial != 0) {
      serial = "第" + std::to_string(report.serial) + "报";
    }
  } else {
    // "韩国气象厅" becomes "韩国气象厅预警", while "GlobalQuake预警" stays as it is.
    title = contains(name, "预警") ? name : name + "预警";
    if (report.serial != 0) serial = "第" + std::to_string(report.serial) + "报";
  }
  std::string script = title + serial;
  script += kComma;
  // An assumed magnitude must not be heard as a measured one, so the number is left out even
  // though the report carries it.
  if (report.magnitude_assumed()) {
    script += sanitize_place(report.place) + "发生地震，震级调查中";
  } else {
    script += quake_clause(sanitize_place(report.place), report.magnitude);
  }
  end_with_intensity(script, report.intensity_kind, report.intensity_text, report.level);
  return script;
}

std::string build_record_tts_script(const EqRecord& record) {
  const AgencyFamily family = agency::agency_family(record.source);
  std::string title;
  if (family == AgencyFamily::Cenc) {
    // The title tells an automatic solution from a reviewed one, which agency_tts_name cannot do
    // because it sees only the source.
    title = record.is_automatic ? "中国地震台网中心自动测定" : "中国地震台网中心正式测定";
  } else {
    const std::string name = agency_tts_name(record.source, false, false);
    title = (contains(name, "地震速报") || contains(name, "地震信息")) ? name : name + "地震速报";
  }
  const std::string place = sanitize_place(record.place);
  std::string quake;
  if (record.magnitude_unknown) {
    quake = place + "发生地震，震级调查中";
  } else {
    quake = quake_clause(place, record.magnitude);
  }
  // A depth the feed did not give (a quake abroad) is said as the lists show
  // it: under investigation, like a hypocentre not yet located.
  if (record.hypocenter_unknown || record.depth_unknown) {
    quake += "，震源调查中";
  } else if (family == AgencyFamily::Jma && std::fabs(record.depth_km) < 1e-9) {
    // Depth 0 from JMA means very shallow, not a measured 0 km. The unknown flags are tested
    // before this, or an unlocated quake with depth 0 would be called shallow. Other agencies' 0
    // is spoken as a number.
    quake += "，震源极浅";
  } else if (record.depth_km >= 0.0) {
    // Spoken in whole kilometres. A negative or NaN depth fails the test above and leaves the
    // sentence without a depth.
    quake += "，震源深度" + detail::fixed_unsigned_zero(record.depth_km, 0) + "千米";
  }
  std::string script = title;
  script += kComma;
  // An origin of 0 or less counts as no time, and the script goes straight from the title to the
  // quake instead of announcing a date in 1970.
  if (record.origin_ms > 0) {
    script += spoken_time_utc8(record.origin_ms, record.origin_to_minute);
    script += kComma;
  }
  script += quake;
  end_with_intensity(script, record.intensity_kind, record.intensity_text, record.level);
  return script;
}

}  // namespace tesk_core::tts
