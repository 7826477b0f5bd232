// Kivo's commit without the window: the same start-up of the driver's files
// (run lock, stale flags, CalibStart) and the same commit_calibration over
// four samples, ending with the status Kivo's main gives. The fault sweep
// runs it hundreds of times, where a real calibration takes seconds of
// touches; the e2e rows and CommitProbe.MakesTheSameCallsAsKivo keep it
// honest against the shipped Kivo.
// Usage: commit_probe SET   (SET 1 or 2 chooses the four raw samples)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commit.h"
#include "exit_status.h"
#include "persons_locale.h"
#include "run.h"
#include "session.h"
#include "startup.h"
#include "tavrix_files.h"
#include "toolkit_environment.h"

int main(int argc, char** argv) {
  const int set = argc > 1 ? std::atoi(argv[1]) : 1;
  // Kivo has taken the person's character set and printed a start-up line
  // (with printf) when it commits: so has the probe, so that GLib's lines cost
  // the same calls.
  take_persons_character_set();
  printf("commit_probe: set %d\n", set);
  CalSession run;
  run.options.started_environment = copy_of_environment();  // handed to the tool, as Kivo does
  run.options.point_count = 4;
  run.options.config_path = tavrix::kDefaultSettings;
  if (prepare_handshake_files(run.lock, run.touchable_note) != Handshake::kReady) return kExitNoHandshake;
  for (int k = 0; k < 4; ++k) {
    run.raw_x[k] = 1000 * set + 101 * k;
    run.raw_y[k] = 4000 * set + 203 * k;
    run.sample_new[k] = true;
  }
  run.aux_code = set;
  // A person's touches take seconds; the doctor tells a record stored by this
  // calibration by its time against CalibStart's, which the kernel stamps in
  // ticks of a few milliseconds.
  const struct timespec touches = {0, 30 * 1000 * 1000};
  nanosleep(&touches, nullptr);
  run.stage = Stage::kStoring;
  const Ending ending = commit_calibration(run);
  run.stop_signal = stop_signal_taken();
  end_run(run, ending);
  return exit_status_of(run);
}
