#pragma once
// Great-circle distance on a sphere of radius 6371 km. Pure, any thread.

namespace tesk_util {

// Arguments are longitude first: (lon1, lat1) to (lon2, lat2), in degrees.
double haversine_km(double lon1, double lat1, double lon2, double lat2);

}  // namespace tesk_util
