/*
 * Finds where the main window goes: the margin is the scale factor times 16, rounded and saturated
 * to 32 bits. The position subtracts the window size plus the margin from the work area's far
 * edges in 64-bit arithmetic, wraps the result to 32 bits, then clamps it to the work area's
 * origin.
 */
#include "core/page/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tapsmith {

namespace {

std::int32_t saturate(double value) {
  // A NaN cast to an integer would be undefined behaviour, so NaN gives 0.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The 32-bit signed value with the same low 32 bits (the arithmetic wraps as on the system).
std::int32_t wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

}  // namespace

std::int32_t placement_margin(double scale_factor) {
  return saturate(std::round(scale_factor * 16.0));  // std::round rounds halves away from zero
}

WindowPosition bottom_right_position(const WorkArea& area, double scale_factor,
                                     std::uint32_t window_width, std::uint32_t window_height) {
  const std::int32_t margin = placement_margin(scale_factor);
  // Example: with a work area at x 0 and width 1920, a 400-pixel window and scale 1.5, the margin
  // is 24 and x = 1920 − 424 = 1496.
  const std::int32_t x =
      wrap(std::int64_t{area.x} + std::int64_t{area.width} - (std::int64_t{window_width} + margin));
  const std::int32_t y = wrap(std::int64_t{area.y} + std::int64_t{area.height} -
                              (std::int64_t{window_height} + margin));
  // A window larger than the work area gets a coordinate before the area's origin, so it is pulled
  // back to that origin.
  return {std::max(x, area.x), std::max(y, area.y)};
}

}  // namespace tapsmith
