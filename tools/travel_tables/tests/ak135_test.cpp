#include "ak135.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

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

// A second tracer built another way: shells of constant velocity (the
// model's linear gradient sampled at each shell's middle), in which every ray
// is a straight segment with closed-form length and central angle, and the
// first arrival at a distance is the earliest time interpolated between
// neighbouring rays. It shares nothing with the tool but the model file, so
// an error in the tool's power-law shells, its branch joining or its
// triplication handling shows here as a difference of more than the two
// methods' discretisation (a few hundredths of a second at 2 km shells).
struct StraightShellTracer {
  std::vector<double> r_top, r_bot, v;
  std::size_t shells_above(double depth_km) const {
    std::size_t k = 0;
    while (k < r_top.size() && kEarthRadiusKm - r_top[k] < depth_km - 1e-9) ++k;
    return k;
  }

  StraightShellTracer(const std::vector<ModelNode>& model, bool is_s, const std::vector<double>& depths) {
    std::vector<double> cuts;
    for (const auto& n : model) cuts.push_back(n.depth_km);
    for (double d = 0; d < model.back().depth_km; d += 2.0) cuts.push_back(d);
    cuts.insert(cuts.end(), depths.begin(), depths.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
      for (std::size_t n = 1; n < model.size(); ++n) {
        const ModelNode& a = model[n - 1];
        const ModelNode& b = model[n];
        if (a.depth_km < b.depth_km && a.depth_km <= mid && mid <= b.depth_km) {
          const double va = is_s ? a.vs_km_s : a.vp_km_s;
          const double vb = is_s ? b.vs_km_s : b.vp_km_s;
          v.push_back(va + (vb - va) * (mid - a.depth_km) / (b.depth_km - a.depth_km));
          break;
        }
      }
      r_top.push_back(kEarthRadiusKm - cuts[i]);
      r_bot.push_back(kEarthRadiusKm - cuts[i + 1]);
    }
  }

  // First-arrival times at `distances` from a source at `depth_km`.
  std::vector<double> first_arrivals(double depth_km, const std::vector<double>& distances, int rays) const {
    const std::size_t ks = shells_above(depth_km);
    double p_max = (kEarthRadiusKm - depth_km) / v[ks];
    if (ks > 0) p_max = std::min(p_max, (kEarthRadiusKm - depth_km) / v[ks - 1]);
    std::vector<std::pair<double, double>> up, down;  // (distance km, time s) in order of p
    for (int i = 0; i <= rays; ++i) {
      const double p = p_max * i / rays * (i == rays ? 1 - 1e-12 : 1);
      double x_up = 0, t_up = 0;
      for (std::size_t k = 0; k < ks; ++k) {
        const double b = p * v[k];  // the segment's closest approach to the centre
        x_up += std::acos(b / r_top[k]) - std::acos(b / r_bot[k]);
        t_up += (std::sqrt(r_top[k] * r_top[k] - b * b) - std::sqrt(r_bot[k] * r_bot[k] - b * b)) / v[k];
      }
      up.emplace_back(x_up * kEarthRadiusKm, t_up);
      double x_down = 0, t_down = 0;
      bool turned = false;
      for (std::size_t k = ks; k < v.size() && !turned; ++k) {
        const double b = p * v[k];
        if (b > r_top[k]) {
          turned = true;  // reflected at a velocity step
        } else if (b >= r_bot[k]) {
          turned = true;  // turns inside this shell
          x_down += std::acos(b / r_top[k]);
          t_down += std::sqrt(r_top[k] * r_top[k] - b * b) / v[k];
        } else {
          x_down += std::acos(b / r_top[k]) - std::acos(b / r_bot[k]);
          t_down += (std::sqrt(r_top[k] * r_top[k] - b * b) - std::sqrt(r_bot[k] * r_bot[k] - b * b)) / v[k];
        }
      }
      if (turned) down.emplace_back((x_up + 2 * x_down) * kEarthRadiusKm, t_up + 2 * t_down);
    }
    std::vector<double> out;
    for (double x : distances) {
      double best = std::numeric_limits<double>::infinity();
      for (const auto* branch : {&up, &down}) {
        for (std::size_t i = 0; i + 1 < branch->size(); ++i) {
          const auto [x0, t0] = (*branch)[i];
          const auto [x1, t1] = (*branch)[i + 1];
          if ((x - x0) * (x - x1) > 0) continue;
          const double f = std::fabs(x1 - x0) < 1e-12 ? 0 : (x - x0) / (x1 - x0);
          best = std::min(best, t0 + f * (t1 - t0));
        }
      }
      out.push_back(best);
    }
    return out;
  }
};

TEST(Ak135Table, MatchesAnIndependentStraightSegmentTracer) {
  const auto& t = committed("ak135.json");
  const auto model = ak135_model();
  const std::vector<double> depths{0, 34, 300, 700};
  for (bool s : {false, true}) {
    const StraightShellTracer tracer(model, s, depths);
    for (double depth : depths) {
      const auto row = static_cast<std::size_t>(std::find(t.depths_km.begin(), t.depths_km.end(), depth) -
                                                t.depths_km.begin());
      ASSERT_LT(row, t.depths_km.size());
      const auto expected = tracer.first_arrivals(depth, t.distances_km, 3000);
      double worst = 0;
      for (std::size_t c = 0; c < t.distances_km.size(); ++c) {
        const double committed_s = (s ? t.s_times_s : t.p_times_s)[row][c];
        ASSERT_NEAR(committed_s, expected[c], 0.1) << (s ? "S " : "P ") << depth << " km, " << t.distances_km[c];
        worst = std::max(worst, std::fabs(committed_s - expected[c]));
      }
      RecordProperty(fmt::format("worst_{}_{}km_s", s ? "S" : "P", depth), fmt::format("{:.4f}", worst));
    }
  }
}

// The engine interpolates linearly between columns. Where the first arrival
// passes from one branch of the upper-mantle steps to the next its slope jumps,
// so the columns there must be close enough that a point between two of them
// is still near the traced time.
TEST(Ak135Table, PointsBetweenColumnsStayNearTheTracedTime) {
  const auto& t = committed("ak135.json");
  std::vector<double> between;
  for (std::size_t c = 0; c + 1 < t.distances_km.size() && t.distances_km[c] < 3500; ++c) {
    if (t.distances_km[c] >= 500) between.push_back(0.5 * (t.distances_km[c] + t.distances_km[c + 1]));
  }
  const std::vector<double> depths{0, 40, 100};
  auto fresh = trace_first_arrivals(ak135_model(), depths, between);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  double worst = 0;
  for (std::size_t k = 0; k < depths.size(); ++k) {
    for (std::size_t c = 0; c < between.size(); ++c) {
      for (bool s : {false, true}) {
        const double traced = (s ? fresh->s_times_s : fresh->p_times_s)[k][c];
        const double looked_up = *t.travel_time(s, depths[k], between[c]);
        worst = std::max(worst, std::fabs(looked_up - traced));
        EXPECT_NEAR(looked_up, traced, 0.25) << (s ? "S " : "P ") << depths[k] << " km, " << between[c] << " km";
      }
    }
  }
  RecordProperty("worst_between_columns_s", fmt::format("{:.3f}", worst));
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
