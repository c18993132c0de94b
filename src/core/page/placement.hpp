// Where the main window goes when it is shown: the bottom-right corner of its monitor's work
// area, a small margin away from the edges, all in physical pixels.
#pragma once

#include <cstdint>

namespace tapsmith {

struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// 16 logical pixels in physical ones: scale × 16 rounded half away from zero, saturated to
// the 32-bit range; not-a-number gives 0.
std::int32_t placement_margin(double scale_factor);

// The window's top-left corner: margin pixels from the work area's right and bottom edges,
// but never left of or above the work area's top-left corner.
WindowPosition bottom_right_position(const WorkArea& area, double scale_factor,
                                     std::uint32_t window_width, std::uint32_t window_height);

}  // namespace tapsmith
