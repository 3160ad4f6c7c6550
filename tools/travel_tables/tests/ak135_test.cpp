#include "ak135.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "grid.hpp"
#include "tesk_travel/table.hpp"

namespace travel_tables {
namespace {

const std::filesystem::path kTravelDir = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/travel";

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<ModelNode> ak135_model() {
  auto m = parse_velocity_model(read(std::filesystem::path(TRAVEL_TOOL_DIR) / "data/ak135-model-mantle.txt"));
  EXPECT_TRUE(m.has_value());
  return m ? *m : std::vector<ModelNode>{};
}

const tesk_travel::TravelTable& committed(const char* file) {
  static std::map<std::string, tesk_travel::TravelTable> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    auto t = tesk_travel::TravelTable::load_json(kTravelDir / file);
    EXPECT_TRUE(t.has_value()) << file << ": " << (t ? "" : t.error().display());
    it = cache.emplace(file, t ? *t : tesk_travel::TravelTable{}).first;
  }
  return it->second;
}

// Straight chord between a point at depth `depth_km` and a surface point
// `distance_km` away along the surface.
double chord_km(double depth_km, double distance_km) {
  const double r = kEarthRadiusKm - depth_km;
  const double a = distance_km / kEarthRadiusKm;
  return std::sqrt(kEarthRadiusKm * kEarthRadiusKm + r * r - 2 * kEarthRadiusKm * r * std::cos(a));
}

TEST(VelocityModel, ReadsNodesAndRefusesBadLines) {
  auto m = parse_velocity_model("0.000 5.8000 3.4600\n20.000 5.8000 3.4600\n20.000 6.5 3.85\n\n");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[2].vp_km_s, 6.5);
  for (const char* bad : {"0 5.8\n", "0 5.8 3.4 1\n", "0 5.8 3.4\n10 5.8 x\n", "0 5.8 3.4\n10 0 3\n",
                          "0 5.8 3.4\n10 6 3.5\n5 6 3.5\n", "5 5.8 3.4\n10 6 3.5\n", "0 5.8 3.4\n", ""}) {
    EXPECT_FALSE(parse_velocity_model(bad).has_value()) << bad;
  }
}

// In a uniform mantle every ray is a straight chord, the whole machinery
// (up-going and turning rays, both branches, spherical geometry) must give
// chord / v to rounding, out to where the chord would touch the core.
TEST(Ak135Trace, UniformSphereGivesStraightChords) {
  const std::vector<ModelNode> uniform{{0, 6.0, 3.5}, {2891.5, 6.0, 3.5}};
  const std::vector<double> depths{0, 33, 300, 700};
  std::vector<double> distances;
  for (double x = 0; x <= 10000; x += 250) distances.push_back(x);
  auto t = trace_first_arrivals(uniform, depths, distances, {.max_shell_km = 5, .uniform_rays = 4000});
  ASSERT_TRUE(t.has_value()) << t.error().display();
  for (std::size_t r = 0; r < depths.size(); ++r) {
    for (std::size_t c = 0; c < distances.size(); ++c) {
      const double chord = chord_km(depths[r], distances[c]);
      ASSERT_NEAR(t->p_times_s[r][c], chord / 6.0, 1e-3) << depths[r] << " km, " << distances[c] << " km";
      ASSERT_NEAR(t->s_times_s[r][c], chord / 3.5, 1e-3) << depths[r] << " km, " << distances[c] << " km";
    }
  }
  // Beyond the ray that grazes the core there is no mantle arrival.
  EXPECT_FALSE(trace_first_arrivals(uniform, {0}, {13000}, {.max_shell_km = 5, .uniform_rays = 500}).has_value());
}

// Near a source inside the 5.8 / 3.46 km/s upper crust the first arrival is
// the direct ray along the chord.
TEST(Ak135Table, StraightRaysNearTheSource) {
  const auto& t = committed("ak135.json");
  for (double depth : {0.0, 10.0, 16.0}) {
    for (double x : {0.0, 5.0, 10.0, 15.0}) {
      if (depth == 0 && x == 0) continue;
      const double chord = chord_km(depth, x);
      EXPECT_NEAR(*t.travel_time(false, depth, x), chord / 5.8, 2e-3) << depth << " km, " << x << " km";
      EXPECT_NEAR(*t.travel_time(true, depth, x), chord / 3.46, 2e-3) << depth << " km, " << x << " km";
    }
  }
}

// First arrivals minimise time over paths, so T_S / T_P lies within the
// model's range of vp / vs wherever both waves have travelled.
TEST(Ak135Table, SToPRatioStaysWithinTheModelsVpVs) {
  const auto model = ak135_model();
  double lo = 1e9, hi = 0;
  for (const auto& n : model) {
    lo = std::min(lo, n.vp_km_s / n.vs_km_s);
    hi = std::max(hi, n.vp_km_s / n.vs_km_s);
  }
  const auto& t = committed("ak135.json");
  ASSERT_EQ(t.p_times_s.size(), t.depths_km.size());
  for (std::size_t r = 0; r < t.depths_km.size(); ++r) {
    for (std::size_t c = 0; c < t.distances_km.size(); ++c) {
      const double p = t.p_times_s[r][c];
      if (p < 1.0) continue;  // a millisecond of rounding is a large share of tiny times
      const double ratio = t.s_times_s[r][c] / p;
      ASSERT_GE(ratio, lo - 1e-3) << t.depths_km[r] << " km, " << t.distances_km[c] << " km";
      ASSERT_LE(ratio, hi + 1e-3) << t.depths_km[r] << " km, " << t.distances_km[c] << " km";
    }
  }
}

// The two tables come from different Earth models (JMA2001 is tuned to the
// crust and mantle under Japan), yet within regional distances they agree to
// a few seconds.
TEST(Ak135Table, AgreesWithJma2001AtRegionalDistances) {
  const auto& ak = committed("ak135.json");
  const auto& jma = committed("jma2001.json");
  double worst = 0;
  for (double depth = 0; depth <= 100; depth += 10) {
    for (double x = 0; x <= 1000; x += 50) {
      for (bool s : {false, true}) {
        const double diff = *ak.travel_time(s, depth, x) - *jma.travel_time(s, depth, x);
        worst = std::max(worst, std::fabs(diff));
        EXPECT_LE(std::fabs(diff), s ? 4.5 : 3.5) << (s ? "S " : "P ") << depth << " km, " << x << " km";
      }
    }
  }
  RecordProperty("worst_difference_s", std::to_string(worst));
}

TEST(Ak135Table, CoversTheGridWithIncreasingTimes) {
  const auto& t = committed("ak135.json");
  EXPECT_EQ(t.depths_km, ak135_depths_km());
  EXPECT_EQ(t.distances_km, ak135_distances_km());
  EXPECT_GE(t.distances_km.back(), 95.0 / 180.0 * M_PI * kEarthRadiusKm);
  EXPECT_NE(t.name.find("Kennett"), std::string::npos);
  for (const auto* grid : {&t.p_times_s, &t.s_times_s}) {
    for (std::size_t r = 0; r < grid->size(); ++r) {
      const auto& row = (*grid)[r];
      ASSERT_EQ(row.size(), t.distances_km.size());
      for (std::size_t c = 1; c < row.size(); ++c) ASSERT_GT(row[c], row[c - 1]) << r << ", " << c;
    }
  }
}

// From a surface source every first arrival leaves downward, so along the
// row the slowness dT/dX can only fall: within a branch the rays bottom ever
// deeper, and where a faster branch overtakes (the triplications of the 410
// and 660 km steps) it arrives with a smaller slowness. At the far end the
// rays bottom just above the core: the slowness is a little above that of the
// ray grazing it, r/v at the core's top.
TEST(Ak135Table, SurfaceSlownessOnlyFalls) {
  const auto model = ak135_model();
  const auto& t = committed("ak135.json");
  const auto& x = t.distances_km;
  for (const auto* grid : {&t.p_times_s, &t.s_times_s}) {
    const auto& row = grid->front();
    double previous = 1e9;
    for (std::size_t c = 0; c + 1 < x.size(); ++c) {
      const double slowness = (row[c + 1] - row[c]) / (x[c + 1] - x[c]);
      // Times keep milliseconds: allow that much per step.
      ASSERT_LE(slowness, previous + 2e-3 / (x[c + 1] - x[c])) << x[c] << " km";
      previous = slowness;
    }
    const bool s = grid == &t.s_times_s;
    const double v_cmb = s ? model.back().vs_km_s : model.back().vp_km_s;
    const double grazing = (kEarthRadiusKm - model.back().depth_km) / v_cmb / kEarthRadiusKm;  // s/km
    EXPECT_GT(previous, grazing) << (s ? "S" : "P");
    EXPECT_LT(previous, 1.06 * grazing) << (s ? "S" : "P");
  }
}

// The committed table is what the tool computes: a few rows are traced again
// (to the millisecond the file keeps; the rays sampled near each source
// depend slightly on which depths are traced together).
TEST(Ak135Table, CommittedRowsMatchTheTracer) {
  const auto& t = committed("ak135.json");
  const std::vector<double> depths{0, 20, 34, 210, 410, 660, 700};
  auto fresh = trace_first_arrivals(ak135_model(), depths, ak135_distances_km());
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  for (std::size_t k = 0; k < depths.size(); ++k) {
    const auto row = static_cast<std::size_t>(std::find(t.depths_km.begin(), t.depths_km.end(), depths[k]) -
                                              t.depths_km.begin());
    ASSERT_LT(row, t.depths_km.size());
    for (std::size_t c = 0; c < t.distances_km.size(); ++c) {
      ASSERT_NEAR(fresh->p_times_s[k][c], t.p_times_s[row][c], 0.002) << depths[k] << " km, " << t.distances_km[c];
      ASSERT_NEAR(fresh->s_times_s[k][c], t.s_times_s[row][c], 0.002) << depths[k] << " km, " << t.distances_km[c];
    }
  }
}

}  // namespace
}  // namespace travel_tables
