#pragma once
// Outline strokes of basemap rings for one view: cull the rings against the
// view, project their points, break the outline where it must not run on
// (long jumps, the corridor box, the horizon) and append each remaining piece
// as an open polyline. Used by the basemap painter on the user-interface
// thread; pure functions of their arguments.

#include <span>
#include <vector>

#include <imgui.h>

#include "tesk_map/basemap_rings.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/projection.hpp"

namespace tesk_map::vector_basemap {

struct OutlineShape {
  std::vector<ImVec2> points;  // two or more
  float width = 1.0f;
  ImU32 color = 0;
};

struct Stroke {
  float width = 1.0f;
  Rgba color;
};

// Longitude and latitude box of a view, bounds inclusive.
struct LonLatBox {
  double min_lon = -180.0;
  double min_lat = -85.0;
  double max_lon = 180.0;
  double max_lat = 85.0;
};

struct FlatOutlineOptions {
  float min_spacing = 1.0f;  // px: closer points are skipped
  float max_jump = 1e9f;     // px: a longer step starts a new polyline
  double lon_offset = 0.0;   // degrees, a multiple of 360 (world copies)
  bool holes = false;
  bool corridor = false;     // break at the corridor box
};

// Flat map: screen polylines of one ring. `close` adds the closing edge (last
// point back to the first), unless it runs along the 180° meridian, where a
// split ring was cut. `unit_y`: the points' Mercator y on a unit world when
// known (RingSet::unit_y), else empty.
std::vector<std::vector<ImVec2>> project_segments(std::span<const Pt> points, const projection::ViewCtx& view,
                                                  bool corridor, float min_spacing, float max_jump,
                                                  double lon_offset, bool close, std::span<const float> unit_y = {});

void paint_rings(std::vector<OutlineShape>& shapes, std::span<const RingSet> rings, const projection::ViewCtx& view,
                 const Stroke& stroke, const LonLatBox& box, const FlatOutlineOptions& options);

// Whether any point of the ring's box can lie before the globe's horizon:
// the box's point nearest the view centre (its angle from the centre is exact
// for a longitude-latitude box) lies within the horizon's reach from the eye.
// A box with a NaN bound counts as facing the camera.
bool box_faces_camera(const RingSet& rs, const globe::GlobeCamera& camera);

// Globe: every ring's visible pieces, sampled every `step` points; rings whose
// box lies wholly behind the globe are skipped unprojected.
void paint_rings_globe(std::vector<OutlineShape>& shapes, std::span<const RingSet> rings,
                       const projection::ViewCtx& view, const Stroke& stroke, int step, bool corridor);

// The colour of hole outlines: each channel × 0.75, rounded half up.
Rgba hole_color(Rgba c);

}  // namespace tesk_map::vector_basemap
