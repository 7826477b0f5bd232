// A run's targets, taken from the layout.
#include "session.h"

void take_targets(CalSession& run, const Targets& targets) {
  for (int i = 0; i < kMaxPoints; ++i) {
    run.target_x[i] = targets.x[i];
    run.target_y[i] = targets.y[i];
    run.raw_x[i] = run.raw_y[i] = 0;
  }
  run.current_point = 0;
}
