/*
 * Pins down what is read out of a free-form source string: its agency family, province, display
 * tag, sidebar group and feed priority. Tables of cases run through one loop, and the source is
 * streamed into the message so that a failure names its row. Fixed keys and labels hang on the
 * family, while the provincial networks add a province that must survive being built into an id
 * and read back.
 */
#include "tesk_core/agency.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tesk_core::agency;
using F = tesk_core::AgencyFamily;

TEST(AgencyFamily, RuleOrderAndSubstringTraps) {
  struct Case {
    std::string source;
    F family;
  };
  // Some names count only as a whole part between separators, others anywhere: "sa-x" is Sa but
  // "salsa" is Other, while "xuspx" is still Usp. When two agencies appear, the rule order
  // decides, so "kma-jma" is Kma and "usgs-jma" is Usgs.
  const std::vector<Case> cases = {
      {" Wolfx_CENC_EQList ", F::Cenc},
      {"wolfx-cenc-eew", F::Cenc},
      {"cenc", F::Cenc},
      {"cenc-auto", F::Cenc},
      {"cenc_x", F::Cenc},
      {"wolfx-sc-cenc", F::Cenc},          // both "wolfx" and "cenc"
      {"xcenc", F::Other},
      {"wolfx-jma-eew", F::Jma},
      {"p2pquake", F::Jma},
      {"JMA", F::Jma},
      {"wolfx-cwa-eew", F::Cwa},            // "cwa" wins over "wolfx"/"jma"
      {"kma-jma", F::Kma},
      {"wolfx-cea-pr:Hubei", F::Cea},
      {"cea-pr", F::Cea},
      {"cea/sichuan", F::Cea},
      {"cea", F::Cea},
      {"wolfx-cea", F::Cea},
      {"early-est", F::EarlyEst},
      {"EarlyEst", F::EarlyEst},
      {"early_est", F::EarlyEst},
      {"gq", F::Gq},
      {"gq-tw", F::Gq},
      {"globalquake", F::Gq},
      {"gqx", F::Other},
      {"usgs-jma", F::Usgs},
      {"wolfx-ningxia-eew", F::Ningxia},
      {"yunnan", F::Yunnan},
      {"shanxi", F::Shanxi},
      {"beijing", F::Beijing},
      {"hko", F::Hko},
      {"emsc", F::Emsc},
      {"euromed", F::Emsc},
      {"sa", F::Sa},
      {"sa-x", F::Sa},
      {"x-sa", F::Sa},
      {"x_SA", F::Sa},
      {"salsa", F::Other},
      {"geofon", F::Gfz},
      {"bcsf", F::Bcsf},
      {"usp", F::Usp},
      {"xuspx", F::Usp},                    // "usp" anywhere
      {"ingv", F::Ingv},
      {"nrcan", F::Nrcan},
      {"tmd", F::Tmd},
      {"tmd-th", F::Tmd},
      {"tmdx", F::Other},
      {"mmd", F::Mmd},
      {"bmkg", F::Bmkg},
      {"geonet", F::Geonet},
      {"afad", F::Afad},
      {"ipma", F::Ipma},
      {"noa", F::Noa},
      {"noaa", F::Other},
      {"sed", F::Sed},
      {"scedc", F::Scsn},
      {"ipgp", F::Ipgp},
      {"niep", F::Infp},
      {"isc", F::Isc},
      {"isc-gem", F::Isc},
      {"knmi", F::Knmi},
      {"ncedc", F::Ncedc},
      {"lmu", F::Lmu},
      {"koeri", F::Koeri},
      {"gsras", F::Gsras},
      {"csn", F::Csn},
      {"phivolcs", F::Phivolcs},
      {"ssn", F::Ssn},
      {"ga", F::Ga},
      {"ga-au", F::Ga},
      {"gag", F::Other},
      {"Geoscience_Australia", F::Ga},
      {"igepn", F::Igepn},
      {"peru", F::Peru},
      {"peru-x", F::Other},
      {"x-igp", F::Peru},
      {"fssn", F::Fssn},
      {"", F::Other},
      {"   ", F::Other},
      {"地震", F::Other},
  };
  for (const auto& c : cases) {
    // Compared by key so that a failure prints readable names; the next test shows that no two
    // families share a key.
    EXPECT_EQ(family_key(agency_family(c.source)), family_key(c.family)) << "source: '" << c.source << "'";
  }
}

TEST(AgencyFamily, KeysAndLabelsFollowTheFixedOrder) {
  EXPECT_EQ(kAllFamilies.size(), 45u);
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < kAllFamilies.size(); ++i) {
    // Each enumerator's number must equal its position in the array, so a new family has to go
    // into both at the same place.
    EXPECT_EQ(static_cast<std::size_t>(kAllFamilies[i]), i);
    keys.insert(family_key(kAllFamilies[i]));
    EXPECT_EQ(family_from_key(family_key(kAllFamilies[i])), kAllFamilies[i]);
  }
  // A set drops duplicates, so a full count proves the keys unique.
  EXPECT_EQ(keys.size(), 45u);
  EXPECT_EQ(family_key(F::Jma), "jma");
  EXPECT_EQ(family_key(F::EarlyEst), "early_est");
  EXPECT_EQ(family_key(F::Other), "other");
  EXPECT_EQ(family_label(F::Cea), "CN");
  EXPECT_EQ(family_label(F::Nrcan), "NRCan");
  EXPECT_EQ(family_label(F::Peru), "IGP");
  EXPECT_EQ(family_label(F::Other), "其他");
  // Keys are matched exactly, although agency_family accepts both of these spellings as sources.
  EXPECT_EQ(family_from_key("early-est"), std::nullopt);
  EXPECT_EQ(family_from_key("JMA"), std::nullopt);
}

TEST(AgencyProvince, ProvincialNetworks) {
  struct Case {
    std::string source;
    // nullopt means the source is not a provincial network; an empty string means it is one but
    // names no province.
    std::optional<std::string> province;
    std::string bracket;
    std::string group;
  };
  // The suffix is added only where the province lacks it: "云南" becomes "云南地震局", but "四川省地震局" stays
  // as it is. "cea-prx" is not provincial and falls back to the national group.
  const std::vector<Case> cases = {
      {"wolfx-cea-pr:Hubei", "Hubei", "Hubei地震局", "cea-pr"},
      {"  WOLFX_CEA_PR/ Sichuan  ", "Sichuan", "Sichuan地震局", "cea-pr"},
      {"cea-pr", "", "地方地震局", "cea-pr"},
      {"wolfx-cea-pr", "", "地方地震局", "cea-pr"},
      {"cea-pr:", "", "地方地震局", "cea-pr"},
      {"cea-pr:四川省地震局", "四川省地震局", "四川省地震局", "cea-pr"},
      {"cea-pr/云南", "云南", "云南地震局", "cea-pr"},
      {"cea-prx", std::nullopt, "CN", "cea"},
      {"wolfx-cea", std::nullopt, "CN", "cea"},
      {"wolfx-jma-eew", std::nullopt, "JMA", "jma"},
      {"", std::nullopt, "其他", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cea_pr_province(c.source), c.province) << c.source;
    EXPECT_EQ(agency_bracket(c.source), c.bracket) << c.source;
    EXPECT_EQ(tesk_core::eew_sidebar_group_key(c.source), c.group) << c.source;
  }
  EXPECT_EQ(cea_pr_agency_id(std::nullopt), "cea-pr");
  // An ideographic space is trimmed too, so a blank province gives the bare id.
  EXPECT_EQ(cea_pr_agency_id(" \u3000"), "cea-pr");
  EXPECT_EQ(cea_pr_agency_id(" Hubei "), "cea-pr:Hubei");
  // The id of a province reads back to the same province.
  EXPECT_EQ(cea_pr_province(cea_pr_agency_id("Hubei")), "Hubei");
}

TEST(AgencyLabels, PlaceWithAgencyIsIdempotent) {
  const std::string once = place_with_agency("石川県能登地方", "wolfx-jma-eew");
  EXPECT_EQ(once, "石川県能登地方 [JMA]");
  EXPECT_EQ(place_with_agency(once, "wolfx-jma-eew"), once);
  EXPECT_EQ(place_with_agency("四川", "cea-pr:四川"), "四川 [四川地震局]");
  // An empty place keeps the separating space before the tag.
  EXPECT_EQ(place_with_agency("", "usgs"), " [USGS]");
  // A different agency's tag is not this one's.
  EXPECT_EQ(place_with_agency("x [JMA]", "usgs"), "x [JMA] [USGS]");
}

TEST(AgencyLabels, FeedPriority) {
  struct Case {
    std::string source;
    // The larger number wins when reports tie on origin and serial: "jma" (3) beats
    // "wolfx-jma-eew" (2), which beats "p2pquake" (1).
    int priority;
  };
  // The beginning of the name decides: "wolfx-p2p" is 2 despite containing "p2p", and "xwolfx"
  // gets 3 like any unmatched source, the empty one included.
  const std::vector<Case> cases = {
      {"wolfx-jma-eew", 2}, {" Wolfx_CENC_EQList ", 2}, {"wolfx-p2p", 2}, {"p2pquake", 1},
      {"pancakes-gq", 1},   {"PANCAKES", 1},           {"jma", 3},       {"tesk-cea", 3},
      {"", 3},              {"xwolfx", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(eew_feed_priority(c.source), c.priority) << c.source;
  EXPECT_EQ(eew_feed_priority("wolfx-cea-pr:Hubei"), 2);
}

}  // namespace
