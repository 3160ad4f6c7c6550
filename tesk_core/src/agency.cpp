/*
 * Sorts free-form feed source names into a fixed set of agency families, and derives labels,
 * grouping keys and feed ranks from them. A name is normalised first and then runs through an
 * ordered chain of tests in which the first match wins. Provincial bureaus are read separately by
 * `cea_pr_province`, and the bracket and the sidebar key ask it before they look at the family. No
 * state changes here; the one shared table is constant, and its row order has to follow the enum.
 */
#include "tesk_core/agency.hpp"

#include <utility>

#include "tesk_util/text.hpp"

namespace tesk_core::agency {
namespace {

// Both views point at string literals, so what `family_key` and `family_label` return outlives any
// source text passed in.
struct FamilyRow {
  std::string_view key;
  std::string_view label;
};

// Indexed by AgencyFamily.
constexpr std::array<FamilyRow, kFamilyCount> kRows = {{
    {"jma", "JMA"},           {"cea", "CN"},          {"cenc", "CENC"},
    {"gq", "GQ"},             {"usgs", "USGS"},       {"cwa", "CWA"},
    {"kma", "KMA"},           {"early_est", "Early-est"}, {"ningxia", "宁夏地震局"},
    {"yunnan", "云南地震局"}, {"shanxi", "山西地震局"}, {"beijing", "北京地震局"},
    {"hko", "HKO"},           {"emsc", "EMSC"},       {"sa", "SA"},
    {"gfz", "GFZ"},           {"bcsf", "BCSF"},       {"usp", "USP"},
    {"ingv", "INGV"},         {"nrcan", "NRCan"},     {"tmd", "TMD"},
    {"mmd", "MMD"},           {"bmkg", "BMKG"},       {"geonet", "GeoNet"},
    {"afad", "AFAD"},         {"ipma", "IPMA"},       {"noa", "NOA"},
    {"sed", "SED"},           {"scsn", "SCSN"},       {"ipgp", "IPGP"},
    {"infp", "INFP"},         {"isc", "ISC"},         {"knmi", "KNMI"},
    {"ncedc", "NCEDC"},       {"lmu", "LMU"},         {"koeri", "KOERI"},
    {"gsras", "GSRAS"},       {"csn", "CSN"},         {"phivolcs", "PHIVOLCS"},
    {"ssn", "SSN"},           {"ga", "GA"},           {"igepn", "IGEPN"},
    {"peru", "IGP"},          {"fssn", "FSSN"},       {"other", "其他"},
}};

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// Equal to `x`, or `x` followed by "-" and anything: "ga", "ga-au", not "gag".
bool form_of(std::string_view s, std::string_view x) {
  // The size test comes first, so `s[x.size()]` is read only when a character follows the prefix.
  return s.starts_with(x) && (s.size() == x.size() || s[x.size()] == '-');
}

// Expects text from `normalize_source`: an upper-case letter or "_" would miss these lower-case,
// hyphenated patterns. Short names are mostly compared whole or by prefix, since a substring test
// on them would match inside unrelated words.
AgencyFamily family_of_normalized(std::string_view s) {
  using F = AgencyFamily;
  // Order matters: the substring tests up to "emsc" run before any test for
  // "wolfx" or "jma", so a Wolfx feed named after another agency keeps it.
  if (has(s, "early-est") || has(s, "earlyest")) return F::EarlyEst;
  if (s == "gq" || has(s, "globalquake") || s.starts_with("gq-")) return F::Gq;
  if (has(s, "usgs")) return F::Usgs;
  if (has(s, "cwa")) return F::Cwa;
  if (has(s, "kma")) return F::Kma;
  if (has(s, "ningxia")) return F::Ningxia;
  if (has(s, "yunnan")) return F::Yunnan;
  if (has(s, "shanxi")) return F::Shanxi;
  if (has(s, "beijing")) return F::Beijing;
  if (has(s, "hko")) return F::Hko;
  if (has(s, "emsc") || has(s, "euro")) return F::Emsc;
  // "sa" counts only as the whole name or as a part set off by a hyphen at either end, so "usa"
  // does not match but "x-sa" does.
  if (s == "sa" || s.starts_with("sa-") || s.ends_with("-sa")) return F::Sa;
  if (s == "cenc" || s.starts_with("cenc-") || has(s, "wolfx-cenc") ||
      (has(s, "wolfx") && has(s, "cenc"))) {
    return F::Cenc;
  }
  // Provincial sources land here too, unless their text hits an earlier test: "cea-pr:beijing" has
  // already returned Beijing. Callers that need the bureau must ask `cea_pr_province` first.
  if (s == "cea" || s.starts_with("cea-") || s.starts_with("wolfx-cea") || has(s, "cea-pr") ||
      has(s, "cea/")) {
    return F::Cea;
  }
  // Placed after the agencies above, so a p2p source that also names one of them goes to that
  // agency, and only the rest count as JMA.
  if (has(s, "jma") || has(s, "p2p")) return F::Jma;
  if (has(s, "gfz") || has(s, "geofon")) return F::Gfz;
  if (has(s, "bcsf")) return F::Bcsf;
  if (has(s, "usp")) return F::Usp;
  if (has(s, "ingv")) return F::Ingv;
  if (has(s, "nrcan")) return F::Nrcan;
  if (form_of(s, "tmd")) return F::Tmd;
  if (form_of(s, "mmd")) return F::Mmd;
  if (has(s, "bmkg")) return F::Bmkg;
  if (has(s, "geonet")) return F::Geonet;
  if (has(s, "afad")) return F::Afad;
  if (has(s, "ipma")) return F::Ipma;
  if (form_of(s, "noa")) return F::Noa;
  if (form_of(s, "sed")) return F::Sed;
  if (has(s, "scsn") || has(s, "scedc")) return F::Scsn;
  if (has(s, "ipgp")) return F::Ipgp;
  if (has(s, "infp") || has(s, "niep")) return F::Infp;
  if (form_of(s, "isc")) return F::Isc;
  if (has(s, "knmi")) return F::Knmi;
  if (has(s, "ncedc")) return F::Ncedc;
  if (form_of(s, "lmu")) return F::Lmu;
  if (has(s, "koeri")) return F::Koeri;
  if (has(s, "gsras")) return F::Gsras;
  if (form_of(s, "csn")) return F::Csn;
  if (has(s, "phivolcs")) return F::Phivolcs;
  if (form_of(s, "ssn")) return F::Ssn;
  if (form_of(s, "ga") || has(s, "geoscience-australia")) return F::Ga;
  if (has(s, "igepn")) return F::Igepn;
  if (s == "peru" || has(s, "igp")) return F::Peru;
  if (has(s, "fssn")) return F::Fssn;
  return F::Other;
}

constexpr std::string_view kBureau = "地震局";

// Label shared by the header bracket and the spoken name of a provincial bureau.
std::string bureau_name(const std::string& province) {
  // A province that already ends in the suffix is left alone, so "四川" and "四川地震局" both give
  // "四川地震局". An empty one gets the generic name.
  if (province.empty()) return "地方地震局";
  if (province.ends_with(kBureau)) return province;
  return province + std::string(kBureau);
}

}  // namespace

std::string_view family_key(AgencyFamily f) {
  const auto i = static_cast<std::size_t>(f);
  // A value outside the enum's range reads the last row, "other", instead of running past the
  // table.
  return i < kFamilyCount ? kRows[i].key : kRows[kFamilyCount - 1].key;
}

std::string_view family_label(AgencyFamily f) {
  const auto i = static_cast<std::size_t>(f);
  return i < kFamilyCount ? kRows[i].label : kRows[kFamilyCount - 1].label;
}

// The inverse of `family_key`: the row index is the enum value. The match is exact, without
// trimming or case folding, and an unknown key gives nullopt rather than "other".
std::optional<AgencyFamily> family_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (kRows[i].key == key) return static_cast<AgencyFamily>(i);
  }
  return std::nullopt;
}

// " Wolfx_CENC " becomes "wolfx-cenc". Each change after the trim swaps one byte for one byte;
// `cea_pr_province` relies on that to cut the original text at offsets found in this one.
std::string normalize_source(std::string_view source) {
  std::string s = tesk_util::text::ascii_lower(tesk_util::text::trim(source));
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

AgencyFamily agency_family(std::string_view source) {
  return family_of_normalized(normalize_source(source));
}

// Three outcomes: nullopt for a source that is not provincial, an empty string for a provincial
// feed that names no province, else the province. The province is cut from the given text, not the
// normalised one, so its letter case survives.
std::optional<std::string> cea_pr_province(std::string_view source) {
  const std::string s = normalize_source(source);
  // Normalising keeps byte offsets, so an offset in `s` is one in `given`.
  const std::string_view given = tesk_util::text::trim(source);
  auto after = [&](std::size_t n) { return std::string(tesk_util::text::trim(given.substr(n))); };
  if (s == "cea-pr" || s == "wolfx-cea-pr") return std::string();
  // 13 and 7 are the byte lengths of the prefixes including the ":" or "/". "CEA_PR: 四川" matches
  // the seven-byte one and yields "四川" after trimming.
  if (s.starts_with("wolfx-cea-pr:") || s.starts_with("wolfx-cea-pr/")) return after(13);
  if (s.starts_with("cea-pr:") || s.starts_with("cea-pr/")) return after(7);
  return std::nullopt;
}

// Builds the form that `cea_pr_province` reads back. A missing or blank province gives the bare
// "cea-pr", which reads back as an empty province.
std::string cea_pr_agency_id(std::optional<std::string_view> province) {
  if (province) {
    const std::string_view p = tesk_util::text::trim(*province);
    if (!p.empty()) return "cea-pr:" + std::string(p);
  }
  return "cea-pr";
}

std::optional<std::string> provincial_bureau_name(std::string_view source) {
  if (auto province = cea_pr_province(source)) return bureau_name(*province);
  return std::nullopt;
}

std::string agency_bracket(std::string_view source) {
  // The bureau comes first, as the family label would show just "CN" for most provinces.
  if (auto name = provincial_bureau_name(source)) return std::move(*name);
  return std::string(family_label(agency_family(source)));
}

std::string place_with_agency(std::string_view place, std::string_view source) {
  const std::string tag = "[" + agency_bracket(source) + "]";
  // Makes a repeated call harmless: a place that already carries this tag is returned unchanged,
  // not tagged twice.
  if (place.find(tag) != std::string_view::npos) return std::string(place);
  std::string out(place);
  out += ' ';
  out += tag;
  return out;
}

// A higher number is preferred. `replaces_current` and `dedupe_same_eew_events` consult it when
// serials are equal, so it breaks ties and does not outrank a newer serial. "wolfx" counts only at
// the start of the name.
std::uint8_t eew_feed_priority(std::string_view source) {
  const std::string s = normalize_source(source);
  if (s.starts_with("wolfx")) return 2;
  if (has(s, "p2p") || has(s, "pancakes")) return 1;
  return 3;
}

}  // namespace tesk_core::agency

namespace tesk_core {

std::string_view eew_sidebar_group_key(std::string_view source) {
  // Puts all provincial bureaus in one group, apart from "cea". Without this test "cea-pr:beijing"
  // would be grouped under "beijing".
  if (agency::cea_pr_province(source)) return "cea-pr";
  return agency::family_key(agency::agency_family(source));
}

}  // namespace tesk_core
