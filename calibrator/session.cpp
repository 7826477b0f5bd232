// The process-wide calibration session.
#include "session.h"

CalSession session;

void take_targets(const Targets& targets) {
  for (int i = 0; i < kMaxPoints; ++i) {
    session.target_x[i] = targets.x[i];
    session.target_y[i] = targets.y[i];
    session.raw_x[i] = session.raw_y[i] = 0;
  }
  session.current_point = 0;
}
