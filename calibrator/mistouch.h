// Whether a touch is plainly off its target, judged on the spot against the
// earlier touches of the same run through the affine map they fix.
#pragma once

#include <cstdint>

// Touch `k` (display order) landed at raw (x, y); the raw points of targets 0
// to k - 1 are the run's earlier touches. It is off when the map of the
// earlier touches puts it nearer another target than its own, and so does the
// map of the earlier touches without any one of them (where the rest still
// fix a map), so that one slip among the earlier touches never makes a good
// touch look off. At least four earlier touches, three of them not on one
// line, are needed: with fewer nothing is judged off.
bool touched_far_from_target(int point_count, const int32_t target_x[], const int32_t target_y[],
                             const int32_t raw_x[], const int32_t raw_y[], int k, int32_t x, int32_t y);

