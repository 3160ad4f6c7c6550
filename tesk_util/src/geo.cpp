#include "tesk_util/geo.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_util {

double haversine_km(double lon1, double lat1, double lon2, double lat2) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kDiameterKm = 12742.0;
  const auto rad = [](double deg) { return deg * kPi / 180.0; };
  const double phi1 = rad(lat1);
  const double phi2 = rad(lat2);
  const double s_phi = std::sin((phi2 - phi1) / 2.0);
  const double s_lambda = std::sin((rad(lon2) - rad(lon1)) / 2.0);
  double h = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
  // Rounding pushes h one ulp above 1 for about 4 % of antipodal pairs; sqrt
  // happens to absorb that today, but asin of anything above 1 is NaN, so
  // never hand it one. A latitude past a pole (95 for 85 across it) can leave
  // h a hair below 0, where sqrt is NaN. (NaN inputs stay NaN: std::clamp
  // keeps them.)
  h = std::clamp(h, 0.0, 1.0);
  return kDiameterKm * std::asin(std::sqrt(h));
}

double wrap_lon(double lon) {
  double m = lon + 180.0;
  // fmod is the slow part of every projection; inside one turn it would
  // return its argument unchanged, so the result is bit-identical.
  if (!(m >= 0.0 && m < 360.0)) m = std::fmod(m, 360.0);
  if (m < 0.0) m += 360.0;
  m -= 180.0;
  return m <= -180.0 ? 180.0 : m;
}

}  // namespace tesk_util
