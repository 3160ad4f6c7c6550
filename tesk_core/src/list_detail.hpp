#pragma once
// Small rules shared by the early-warning list functions and the state store.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "source_keys.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/model.hpp"
#include "tesk_util/clock.hpp"

namespace tesk_core::detail {

// Origins of 0 or less sort below every real time.
inline std::int64_t effective_origin(std::int64_t origin_ms) {
  return origin_ms > 0 ? origin_ms : std::numeric_limits<std::int64_t>::min();
}

// a - b without overflow.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// How far apart two origins lie; both positive, so the difference cannot
// overflow.
inline std::int64_t origins_apart(std::int64_t a_ms, std::int64_t b_ms) { return a_ms > b_ms ? a_ms - b_ms : b_ms - a_ms; }

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Whether two values differ by at most `limit`. Feeds send decimals and the
// limits are decimals, but a difference that is exactly the limit in decimal
// can come out a few ulps above it in binary (6.9 - 6.1 > 0.8); the margin is
// far below any difference a feed means. NaN is never within.
inline bool within(double a, double b, double limit) { return std::fabs(a - b) <= limit + 1e-9; }

// The wall clock as the domain core reads it: never before 1970.
inline std::int64_t clock_now(const tesk_util::Clock& clock) {
  const std::int64_t now = clock.now_ms();
  return now < 0 ? 0 : now;
}

inline bool newer_eew(const EewReport& a, const EewReport& b) {
  const auto oa = effective_origin(a.origin_ms);
  const auto ob = effective_origin(b.origin_ms);
  if (oa != ob) return oa > ob;
  return a.serial > b.serial;
}

// Whether `later`, met after `current` in list order, becomes the current
// report of their shared group.
bool replaces_current(const EewReport& current, const EewReport& later, SourceKeys& keys);

// Whether two solutions, of any agencies, lie within the bounds of one quake
// (`kOneQuakeOriginMs`, `kOneQuakeKm`): origins (when both are known) and
// epicentres. Only that they may be of one quake: which solutions are one
// quake is `group_quakes`'s answer, which picks among the pairs within them.
bool may_be_one_quake(const EewReport& a, const EewReport& b);

}  // namespace tesk_core::detail
