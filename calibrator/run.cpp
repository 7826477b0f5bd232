// The stages of a run and what moves it from one to the next.
#include "run.h"

Step take_release(CalSession& run, const TouchSource& source) {
  if (run.stage != Stage::kWaiting) return Step::kNone;
  const int c = run.current_point;
  const bool last = c >= run.point_count - 1;

  const tavrix::SampleRead sample = source.read();
  if (sample.has_aux) run.aux_code = sample.aux;
  if (sample.valid) {
    run.raw_x[c] = sample.x;
    run.raw_y[c] = sample.y;
  }
  run.sample_new[c] = sample.read() && tavrix::sample_is_new(run.touchable_note, sample.note);
  run.pulse_step = 0;
  if (last) {
    run.stage = Stage::kStoring;
    return Step::kStore;
  }
  plan_glide(run, c);
  run.stage = Stage::kGliding;
  return Step::kGlide;
}

Step take_tick(CalSession& run, const Painter& painter, const TouchSource& source) {
  if (run.stage == Stage::kEnded) return Step::kNone;
  const bool gliding = run.stage == Stage::kGliding;
  if (gliding && run.glide_step == kGlideFrames) {
    run.stage = Stage::kWaiting;
    run.current_point += 1;
    run.touchable_note = source.note();
  }
  return draw_frame(run, painter, gliding) ? Step::kDraw : Step::kNone;
}

bool end_run(CalSession& run, Ending ending) {
  if (run.stage == Stage::kEnded) return false;
  run.stage = Stage::kEnded;
  run.ending = ending;
  return true;
}
