#pragma once
// Great-circle distance on a sphere of radius 6371 km. Pure, any thread.

namespace tesk_util {

// Arguments are longitude first: (lon1, lat1) to (lon2, lat2), in degrees.
double haversine_km(double lon1, double lat1, double lon2, double lat2);

// Wraps a longitude into (-180, 180]: -180 is reported as 180, a longitude
// already inside is returned bit for bit. NaN stays NaN.
double wrap_lon(double lon);

}  // namespace tesk_util
