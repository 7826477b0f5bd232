// Comparing and printing MonitorGeometry in test expectations.
#pragma once

#include <ostream>

#include "monitor_geometry.h"

// Lets `EXPECT_EQ` compare two geometries by all four fields and print them on a mismatch, for
// example as (1280, 0, 1024x768).
inline bool operator==(const MonitorGeometry& a, const MonitorGeometry& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline std::ostream& operator<<(std::ostream& out, const MonitorGeometry& g) {
  return out << "(" << g.x << ", " << g.y << ", " << g.width << "x" << g.height << ")";
}
