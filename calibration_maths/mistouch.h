// The one judgement of a mis-touch, which Kivo makes during a run and after
// its last target, and txdat fit and the doctor make on a stored record.
#pragma once

#include <cstdint>
#include <vector>

// One touch and the target it was meant for.
struct Touch {
  int32_t target_x, target_y;  // pixels where the target was shown
  int32_t raw_x, raw_y;        // what the controller reported
  // The retouch of a refused touch that landed where the refused one did
  // (lands_where_refused): the panel bends there, the finger did not slip. It
  // is never named off, but it is part of every map the others are judged by.
  bool bent_here = false;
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
// across it) are never named for a slip that may be another's. A touch
// `bent_here` is never named.
MistouchVerdict judge_touches(const std::vector<Touch>& touches, double threshold);

// How far the map of every touch but `i` puts touch `i` from its target;
// false when those others fix no map (their targets, or their raw points, on
// one line).
bool miss_by_the_others(const std::vector<Touch>& touches, int i, double* miss);

// How far apart, in pixels, a retouch may land from the touch refused before
// it and still be the same place, whatever the monitor: two touches aimed at
// one target with a jitter of 1.5 pixels land under 10 apart, a slip and its
// retouch on the target about the slip's length apart (14 and more for the
// slips of 20 pixels that are caught).
inline constexpr double kRetouchTolerance = 12;  // pixels

// How far apart the map of `others` (an affine map through their touches)
// puts the raw points of touches `a` and `b`; false when they fix no map.
bool apart_by_the_map_of(const std::vector<Touch>& others, const Touch& a, const Touch& b, double* pixels);

// Whether a retouch of a refused touch lands where the refused one did, so
// that the panel, not the finger, put it off its target: the map of the
// `others` puts the two within kRetouchTolerance of each other, and the
// retouch nearer its own target than any of theirs (a bend never moves a
// touch half way to the next target; a touch of the wrong target, twice, is
// still refused). A random slip's retouch lands elsewhere.
bool lands_where_refused(const std::vector<Touch>& others, const Touch& refused, const Touch& retouch);
