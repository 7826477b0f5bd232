// The stages of a run and what moves it from one to the next.
#include "run.h"

#include "mistouch.h"

namespace {

// Why the touch of the current target does not count, or kNone when it does.
Refusal judge_touch(const CalSession& run, const tavrix::SampleRead& sample) {
  const int c = run.current_point;
  if (!sample.read() || !sample.valid || !tavrix::sample_is_new(run.touchable_note, sample.note))
    return Refusal::kNoNewSample;
  // The driver did not renew the file, only wrote the same point again.
  if (c > 0 && sample.x == run.raw_x[c - 1] && sample.y == run.raw_y[c - 1]) return Refusal::kNoNewSample;
  if (touched_far_from_target(run.point_count, run.target_x, run.target_y, run.raw_x, run.raw_y, c, sample.x, sample.y))
    return Refusal::kFarFromTarget;
  return Refusal::kNone;
}

}  // namespace

void take_press(CalSession& run, long long now_ms) { run.last_touch_ms = now_ms; }

Step take_release(CalSession& run, const TouchSource& source, long long now_ms) {
  if (run.stage == Stage::kGliding) {
    run.last_touch_ms = now_ms;
    run.touchable_note = source.note();
    return Step::kNone;
  }
  if (run.stage != Stage::kWaiting) return Step::kNone;
  run.last_touch_ms = now_ms;
  const int c = run.current_point;

  const tavrix::SampleRead sample = source.read();
  const Refusal refusal = judge_touch(run, sample);
  // Whatever this touch brought, the next one must bring something newer.
  run.touchable_note = sample.note;
  run.pulse_step = 0;
  if (refusal != Refusal::kNone) {
    run.refused = refusal;
    if (++run.refusals < kRefusalsBeforeGivingUp) return Step::kAskAgain;
    end_run(run, Ending::kTouchesRefused);
    return Step::kEnd;
  }

  run.raw_x[c] = sample.x;
  run.raw_y[c] = sample.y;
  if (sample.has_aux) run.aux_code = sample.aux;
  run.sample_new[c] = true;
  run.refusals = 0;
  run.refused = Refusal::kNone;
  if (c >= run.point_count - 1) {
    run.stage = Stage::kStoring;
    return Step::kStore;
  }
  plan_glide(run, c);
  run.stage = Stage::kGliding;
  return Step::kGlide;
}

Step take_tick(CalSession& run, const Painter& painter, long long now_ms) {
  if (run.stage == Stage::kEnded) return Step::kNone;
  if (run.idle_limit_seconds > 0 && now_ms - run.last_touch_ms >= run.idle_limit_seconds * 1000LL) {
    end_run(run, Ending::kIdle);
    return Step::kEnd;
  }
  const bool gliding = run.stage == Stage::kGliding;
  if (gliding && run.glide_step == kGlideFrames) {
    run.stage = Stage::kWaiting;
    run.current_point += 1;
  }
  return draw_frame(run, painter, gliding) ? Step::kDraw : Step::kNone;
}

bool end_run(CalSession& run, Ending ending) {
  if (run.stage == Stage::kEnded) return false;
  run.stage = Stage::kEnded;
  run.ending = ending;
  return true;
}
