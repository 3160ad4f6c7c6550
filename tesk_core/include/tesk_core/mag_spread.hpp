#pragma once
// One row of the magnitude-to-distance table: for magnitudes between the two
// bounds (in either order), how far from the epicentre the S wave is followed.
// A plain value; the configuration owns the rows and the state store keeps a
// copy of them that the UI thread refreshes once per frame.

namespace tesk_core {

struct MagSpreadPoint {
  double min_magnitude = 0.0;
  double max_magnitude = 0.0;
  double max_km = 0.0;

  friend bool operator==(const MagSpreadPoint&, const MagSpreadPoint&) = default;
};

}  // namespace tesk_core
