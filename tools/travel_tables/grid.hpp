#pragma once
// The grid of the computed ak135 table. Depths follow the JMA2001 table (every
// 2 km to 50, every 5 km to 200, every 10 km to 700) so the two tables line up
// where both answer. Distances are dense near the source, where the curves
// bend most, and out to 3000 km, where the first arrival passes from branch to
// branch of the 410 and 660 km steps and its slope jumps (columns 100 km apart
// put linear interpolation up to 0.8 s off there, 25 km apart under 0.2 s);
// from 3000 km on, every 100 km keeps it within a few hundredths of a second.

#include <vector>

namespace travel_tables {

inline constexpr double kAk135MaxDistanceKm = 10700;  // 96.2 deg: rays from 700 km graze the core at 96.9 deg

inline std::vector<double> ak135_depths_km() {
  std::vector<double> d;
  for (int z = 0; z < 50; z += 2) d.push_back(z);
  for (int z = 50; z < 200; z += 5) d.push_back(z);
  for (int z = 200; z <= 700; z += 10) d.push_back(z);
  return d;
}

inline std::vector<double> ak135_distances_km() {
  std::vector<double> d;
  for (int x = 0; x < 100; x += 5) d.push_back(x);
  for (int x = 100; x < 500; x += 10) d.push_back(x);
  for (int x = 500; x < 3000; x += 25) d.push_back(x);
  for (int x = 3000; x <= kAk135MaxDistanceKm; x += 100) d.push_back(x);
  return d;
}

}  // namespace travel_tables
