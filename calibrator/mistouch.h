// Whether a touch is plainly off its target, judged on the spot against the
// earlier touches of the same run through the affine map they fix.
#pragma once

#include <cstdint>

// Touch `k` (display order) landed at raw (x, y); the raw points of targets 0
// to k - 1 are the run's earlier touches. It is off when the map the earlier
// touches fix (three of their targets not on one line) puts it nearer another
// target than its own, and no slip of one earlier touch explains that: with
// any one of them set aside, the rest and this touch do not agree. So a good
// touch is never refused for an earlier slip, and where the touches are too
// few to tell which one slipped (a 4-point run, say) nothing is refused.
bool touched_far_from_target(int point_count, const int32_t target_x[], const int32_t target_y[], const int32_t raw_x[],
                             const int32_t raw_y[], int k, int32_t x, int32_t y);
