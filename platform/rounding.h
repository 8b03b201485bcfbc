// Rounding to whole numbers without the maths library: the program and its
// drivers then map no libm at each start (about 0.1 ms of a one-page job).
#pragma once

#include <cmath>

namespace platform {

// From 2^52 on, every double is a whole number.
inline constexpr double WHOLE_FROM = 4503599627370496.0;

// Half away from zero, as C's round(). Exact for every double in every
// rounding mode: below 2^52 the conversion toward zero and the fraction it
// leaves are both exact. NaN and the infinities come back as they are, and a
// zero result keeps the sign of `v`.
inline double RoundHalfAway(double v) {
  if (!(v > -WHOLE_FROM && v < WHOLE_FROM)) return v;
  const double whole = static_cast<double>(static_cast<long long>(v));
  const double fraction = v - whole;
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return std::copysign(whole, v);
}

// Half to the even neighbour, as nearbyint() in the default rounding mode,
// whatever mode is set.
inline double RoundHalfEven(double v) {
  if (!(v > -WHOLE_FROM && v < WHOLE_FROM)) return v;
  const long long w = static_cast<long long>(v);
  const double whole = static_cast<double>(w);
  const double fraction = v - whole;
  const bool odd = (w & 1) != 0;
  if (fraction > 0.5 || (fraction == 0.5 && odd)) return whole + 1;
  if (fraction < -0.5 || (fraction == -0.5 && odd)) return whole - 1;
  return std::copysign(whole, v);
}

}  // namespace platform
