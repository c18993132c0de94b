/*
 * Tests the placement of the window at the bottom-right of a work area. placement_margin turns a
 * display scale into a margin of 16 logical pixels, and bottom_right_position subtracts the window
 * size and that margin from the area's right and bottom edges, keeping the window from crossing
 * the area's left and top edges.
 */
#include "core/page/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tapsmith {
namespace {

// The margin is 16 × scale rounded half away from zero, saturated to the int32 range, with NaN
// giving 0; for example, 1.15625 × 16 = 18.5 gives 19.
TEST(PlacementTest, MarginIsSixteenLogicalPixelsRoundedHalfAwayFromZero) {
  const struct {
    double scale;
    std::int32_t margin;
  } cases[] = {
      {1.0, 16},
      {1.25, 20},
      {1.5, 24},
      {1.75, 28},
      {1.1, 18},        // 17.6
      {1.15625, 19},    // 18.5 rounds up
      {-1.15625, -19},  // and away from zero
      {0.0, 0},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(placement_margin(c.scale), c.margin);
  }
}

// Traced for the left taskbar: x = 60 + 700 − 790 − 16 = −46, below the area's left edge, so 60; y
// = 1080 − 580 − 16 = 484.
TEST(PlacementTest, WindowGoesToTheBottomRightCornerOfTheWorkArea) {
  const struct {
    const char* what;
    WorkArea area;
    double scale;
    std::uint32_t width, height;
    WindowPosition expected;
  } cases[] = {
      {"taskbar at the bottom", {0, 0, 1920, 1040}, 1.0, 790, 580, {1114, 444}},
      {"scaled 1.5", {0, 0, 2880, 1560}, 1.5, 1185, 870, {1671, 666}},
      {"taskbar on the left", {60, 0, 700, 1080}, 1.0, 790, 580, {60, 484}},
      {"monitor left of the primary", {-1920, 0, 1920, 1040}, 1.0, 790, 580, {-806, 444}},
      {"window wider than the work area", {0, 0, 640, 480}, 1.0, 790, 580, {0, 0}},
      {"work area lower down", {100, 200, 1000, 800}, 1.25, 500, 400, {580, 580}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bottom_right_position(c.area, c.scale, c.width, c.height), c.expected);
  }
}

}  // namespace
}  // namespace tapsmith
