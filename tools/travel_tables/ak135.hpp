#pragma once
// First-arrival P and S travel times through a spherically layered Earth,
// traced in ray parameter over thin shells.
//
// The model is a list of (depth, vp, vs) nodes from the surface down to the
// core-mantle boundary; velocities vary linearly in depth between nodes and a
// repeated depth marks a discontinuity. The shells between node depths, source
// depths and every whole kilometre each follow v = a r^b through their two end
// velocities (the Mohorovicic law), for which distance and time along a ray have
// closed forms. For each ray parameter p one pass from the surface to the
// turning point gives every source depth's up-going ray (source to surface) and
// down-going ray (source, turning point, surface). The rays of one branch, in
// order of p, are joined into segments along which dT/dX = p, and each target
// distance takes the earliest time over all segments: the first arrival,
// triplications included. Rays that would enter the core are not traced, so
// the reach ends where the ray grazing the core-mantle boundary surfaces.

#include <string_view>
#include <vector>

#include "tesk_travel/table.hpp"
#include "tesk_util/error.hpp"

namespace travel_tables {

inline constexpr const char* kAk135Credit =
    "ak135 first-arrival P and S, traced from the ak135 velocity model of Kennett, Engdahl & Buland (1995), "
    "Geophys. J. Int. 122, 108-124 (published model values)";

inline constexpr double kEarthRadiusKm = 6371.0;

struct ModelNode {
  double depth_km;
  double vp_km_s;
  double vs_km_s;
};

// Nodes in file order; depths must not decrease and velocities must be positive.
tesk_util::Result<std::vector<ModelNode>> parse_velocity_model(std::string_view text);

struct TraceOptions {
  double max_shell_km = 1.0;  // thickest shell
  int uniform_rays = 20000;   // rays evenly spaced in p, before refinement near singular p
};

// Travel times in seconds for each depth (rows) and surface distance in km
// (columns), P then S. Fails when some point has no mantle arrival.
tesk_util::Result<tesk_travel::TravelTable> trace_first_arrivals(const std::vector<ModelNode>& model,
                                                                const std::vector<double>& depths_km,
                                                                const std::vector<double>& distances_km,
                                                                const TraceOptions& options = {});

// The farthest surface distance in km reached by a mantle ray (P or S) from
// each depth: the limit of the table's distance axis.
std::vector<double> mantle_reach_km(const std::vector<ModelNode>& model, bool is_s,
                                    const std::vector<double>& depths_km, const TraceOptions& options = {});

}  // namespace travel_tables
