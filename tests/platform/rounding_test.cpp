// The program's own rounding against the maths library's, on the values
// where rounding goes wrong: halves, the neighbours of halves, the edge of
// the whole doubles, zeros, NaN, the infinities, and a spread of others.
#include "platform/rounding.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<double> HardValues() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           1.5,
                           -1.5,
                           2.5,
                           -2.5,
                           3.5,
                           1e-300,
                           -1e-300,
                           std::nextafter(0.5, 0.0),
                           std::nextafter(0.5, 1.0),
                           std::nextafter(-0.5, 0.0),
                           std::nextafter(1.5, 1.0),
                           std::nextafter(2.5, 3.0),
                           4503599627370495.5,
                           -4503599627370495.5,
                           4503599627370496.0,
                           9007199254740993.0,
                           1e300,
                           -1e300,
                           inf,
                           -inf,
                           32767.5,
                           -32768.5,
                           65535.49999999999};
  for (int i = -1000; i <= 1000; ++i) v.push_back(i / 4.0 + 0.125 * (i % 3));
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> spread(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) v.push_back(spread(random));
  for (int i = 0; i < 10000; ++i) {
    // Any bit pattern: subnormals, huge values and NaNs among them.
    const std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    v.push_back(d);
  }
  return v;
}

// The same double, NaN matching NaN and the sign of zero counted.
bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(Rounding, HalfAwayIsWhatRoundGives) {
  for (double v : HardValues()) EXPECT_TRUE(Same(platform::RoundHalfAway(v), std::round(v))) << v;
}

TEST(Rounding, HalfEvenIsWhatNearbyintGivesToNearest) {
  for (double v : HardValues()) EXPECT_TRUE(Same(platform::RoundHalfEven(v), std::nearbyint(v))) << v;
}

TEST(Rounding, TheRoundingModeSetChangesNothing) {
  const std::vector<double> values = HardValues();
  std::vector<double> away, even;
  for (double v : values) {
    away.push_back(platform::RoundHalfAway(v));
    even.push_back(platform::RoundHalfEven(v));
  }
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(Same(platform::RoundHalfAway(values[i]), away[i])) << values[i] << " mode " << mode;
      EXPECT_TRUE(Same(platform::RoundHalfEven(values[i]), even[i])) << values[i] << " mode " << mode;
    }
  }
  std::fesetround(FE_TONEAREST);
}

}  // namespace
