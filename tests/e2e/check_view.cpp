// kivo-verify's crosses as the tests expect them.
#include "check_view.h"

#include <cstdlib>

namespace e2e {

std::vector<Point> check_points(int count, const Geometry& m) {
  std::vector<Point> points;
  if (count == 5) {
    // Multiplying before dividing loses less to truncation: at width 1366 the right column is 4098
    // / 4 = 1024, while 3 * (1366 / 4) gives 1023.
    points = {{m.width / 4, m.height / 4},
              {3 * m.width / 4, m.height / 4},
              {3 * m.width / 4, 3 * m.height / 4},
              {m.width / 4, 3 * m.height / 4},
              {m.width / 2, m.height / 2}};
  } else {
    // Any count other than 5 gets this grid; a width of 1920 puts its columns at 320, 960 and
    // 1600.
    for (int row : {1, 3, 5}) {
      for (int column : {1, 3, 5}) points.push_back({m.width * column / 6, m.height * row / 6});
    }
  }
  for (Point& p : points) {
    p.x += m.x;
    p.y += m.y;
  }
  return points;
}

// A square, edges included: reach 4 accepts 9 by 9 pixels around p.
bool near(const Point& q, const Point& p, int reach) {
  return std::abs(q.x - p.x) <= reach && std::abs(q.y - p.y) <= reach;
}

bool near_any(const Point& q, const std::vector<Point>& points, int reach) {
  for (const Point& p : points) {
    if (near(q, p, reach)) return true;
  }
  return false;
}

// The pixel at p itself is not checked, since d starts at 1.
bool cross_at(const Image& image, const Point& p, const std::vector<Point>& touches) {
  for (int d = 1; d <= kArm; ++d) {
    for (const Point& q : {Point{p.x - d, p.y}, Point{p.x + d, p.y}, Point{p.x, p.y - d}, Point{p.x, p.y + d}}) {
      if (near_any(q, touches, kDotReach)) continue;
      // An arm pixel outside the image fails the cross, unless a touch covers it.
      if (!image.contains(q.x, q.y) || image.at(q.x, q.y) != kBlack) return false;
    }
  }
  // One pixel past each end, 21 from p, must be white; outside the image it passes.
  for (const Point& q : {Point{p.x - kArm - 1, p.y}, Point{p.x + kArm + 1, p.y}, Point{p.x, p.y - kArm - 1},
                         Point{p.x, p.y + kArm + 1}}) {
    if (near_any(q, touches, kDotReach)) continue;
    if (image.contains(q.x, q.y) && image.at(q.x, q.y) != kWhite) return false;
  }
  return true;
}

}  // namespace e2e
