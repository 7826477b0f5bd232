// The one judgement of a mis-touch, which Kivo makes during a run and after
// its last target, and txdat fit and the doctor make on a stored record.
#pragma once

#include <cstdint>
#include <vector>

// One touch and the target it was meant for.
struct Touch {
  int32_t target_x, target_y;  // pixels where the target was shown
  int32_t raw_x, raw_y;        // what the controller reported
};

// How far, in pixels, the map of the other touches may put a touch from its
// own target before it is a mis-touch, on a width x height monitor. It grows
// with the monitor: a panel's bending grows with it, a finger's slip (tens of
// pixels on any monitor a person touches) stays far above it.
double mistouch_threshold(int width, int height);

struct MistouchVerdict {
  // The touches found off, as indices into the judged touches, in the order
  // they were set aside: each is more than the threshold from where the map
  // of the touches kept puts it, and no other one touch explains that.
  std::vector<int> off;
  // Those of `off` that were the only touch whose setting aside left the
  // rest agreeing. The others were the likeliest of several, which a run
  // judges only once every target has its touch.
  std::vector<int> surely_off;
  // Touches the others put more than the threshold away that nothing can tell
  // apart, such as the four corners of a 4-point run, where the three others
  // always fit exactly: one of them slipped, but no one knows which.
  std::vector<int> unexplained;
};

// Judges every touch against the others: the affine map through all but one
// of them (leave one out) must put it within `threshold` of its own target.
// When some touch fails, the judgement looks for the one touch whose removal
// leaves the rest in agreement, on a map that does not fold the panel flat;
// that touch is off. It names a touch only where the rest can check it, so a
// run's first touches (its first row, and the touch that alone fixes the map
// across it) are never named for a slip that may be another's.
MistouchVerdict judge_touches(const std::vector<Touch>& touches, double threshold);

// How far the map of every touch but `i` puts touch `i` from its target;
// false when those others fix no map (their targets, or their raw points, on
// one line).
bool miss_by_the_others(const std::vector<Touch>& touches, int i, double* miss);
