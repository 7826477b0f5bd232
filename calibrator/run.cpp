// The stages of a run and what moves it from one to the next.
#include "run.h"

#include <algorithm>
#include <vector>

#include "ending.h"
#include "mistouch.h"

namespace {

// Whether every target but `c` has a touch that counted: then the whole run
// judges each touch, not only the earlier ones the new one.
bool every_other_target_touched(const CalSession& run, int c) {
  for (int i = 0; i < run.options.point_count; ++i)
    if (i != c && !run.sample_new[i]) return false;
  return true;
}

// The touches that counted so far, but target `c`'s, and the place of each
// one's target in display order.
std::vector<Touch> touches_but(const CalSession& run, int c, std::vector<int>* targets) {
  std::vector<Touch> touches;
  for (int i = 0; i < run.options.point_count; ++i) {
    if (i == c || !run.sample_new[i]) continue;
    targets->push_back(i);
    touches.push_back({run.target_x[i], run.target_y[i], run.raw_x[i], run.raw_y[i], run.bent_here[i]});
  }
  return touches;
}

// Whether target c's touch at (x, y) lands where its refused touch did, by
// the map of the others: the panel bends there.
bool lands_where_refused_before(const CalSession& run, int c, int32_t x, int32_t y) {
  if (!run.far_touch_kept) return false;
  std::vector<int> targets;
  const int32_t tx = run.target_x[c], ty = run.target_y[c];
  return lands_where_refused(touches_but(run, c, &targets), {tx, ty, run.far_raw_x, run.far_raw_y}, {tx, ty, x, y});
}

// The judgement of the run's touches so far with (x, y) as target c's touch,
// and the place of each judged touch's target in display order.
MistouchVerdict judge_with(const CalSession& run, int c, int32_t x, int32_t y, bool bent_here,
                           std::vector<int>* judged) {
  std::vector<Touch> touches = touches_but(run, c, judged);
  // In display order, so ties go as txdat fit breaks them on the record.
  const auto at = std::lower_bound(judged->begin(), judged->end(), c) - judged->begin();
  judged->insert(judged->begin() + at, c);
  touches.insert(touches.begin() + at, {run.target_x[c], run.target_y[c], x, y, bent_here});
  MistouchVerdict verdict = judge_touches(touches, mistouch_threshold(run.screen_width, run.screen_height));
  for (int& i : verdict.off) i = (*judged)[i];
  for (int& i : verdict.surely_off) i = (*judged)[i];
  return verdict;
}

bool holds(const std::vector<int>& touches, int i) {
  return std::find(touches.begin(), touches.end(), i) != touches.end();
}

// Why the touch of the current target does not count, or kNone when it does;
// `bent_here` tells whether it counts for landing where the touch refused
// before it did; `go_back` gets the first target (in touch order) found off
// once every target has its touch, -1 for none.
Refusal judge_touch(const CalSession& run, const tavrix::SampleRead& sample, bool* bent_here, int* go_back) {
  const int c = run.current_point;
  *bent_here = false;
  *go_back = -1;
  if (!sample.read() || !sample.valid || !tavrix::sample_is_new(run.touchable_note, sample.note))
    return Refusal::kNoNewSample;
  // The driver did not renew the file, only wrote the same point again.
  if (run.last_taken >= 0 && sample.x == run.raw_x[run.last_taken] && sample.y == run.raw_y[run.last_taken])
    return Refusal::kNoNewSample;
  // Touched twice alike: the panel, not the finger, puts it off its target.
  *bent_here = lands_where_refused_before(run, c, sample.x, sample.y);
  std::vector<int> judged;
  const MistouchVerdict verdict = judge_with(run, c, sample.x, sample.y, *bent_here, &judged);
  // Before the last target, only a touch that alone explains the earlier
  // touches' disagreement is refused; the rest waits for every touch.
  if (!every_other_target_touched(run, c))
    return holds(verdict.surely_off, c) ? Refusal::kFarFromTarget : Refusal::kNone;
  if (holds(verdict.off, c)) return Refusal::kFarFromTarget;
  if (!verdict.off.empty()) *go_back = *std::min_element(verdict.off.begin(), verdict.off.end());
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
  // The aux code is the third number of the latest read, whether the touch
  // counts or not.
  if (sample.has_aux) run.aux_code = sample.aux;
  bool bent_here = false;
  int go_back = -1;
  const Refusal refusal = judge_touch(run, sample, &bent_here, &go_back);
  // Whatever this touch brought, the next one must bring something newer.
  run.touchable_note = sample.note;
  run.mark.pulse_step = 0;
  if (refusal != Refusal::kNone) {
    run.refused = refusal;
    if (refusal == Refusal::kFarFromTarget) {
      run.far_touch_kept = true;
      run.far_raw_x = sample.x, run.far_raw_y = sample.y;
    }
    if (++run.refusals < kRefusalsBeforeGivingUp) return Step::kAskAgain;
    end_run(run, Ending::kTouchesRefused);
    return Step::kEnd;
  }

  run.raw_x[c] = sample.x;
  run.raw_y[c] = sample.y;
  run.sample_new[c] = true;
  run.bent_here[c] = bent_here;
  run.last_taken = c;
  run.refusals = 0;
  run.refused = Refusal::kNone;
  run.far_touch_kept = false;
  if (go_back >= 0) {
    // Asked again as on the spot, and its first refusal.
    run.refused = Refusal::kFarFromTarget;
    run.refusals = 1;
    run.far_touch_kept = true;
    run.far_raw_x = run.raw_x[go_back], run.far_raw_y = run.raw_y[go_back];
    plan_glide(run, c, go_back);
    run.stage = Stage::kGliding;
    return Step::kAskAgain;
  }
  if (every_other_target_touched(run, c)) {
    run.stage = Stage::kStoring;
    return Step::kStore;
  }
  plan_glide(run, c, c + 1);
  run.stage = Stage::kGliding;
  return Step::kGlide;
}

Step take_tick(CalSession& run, const Painter& painter, long long now_ms) {
  if (run.stage == Stage::kEnded) return Step::kNone;
  if (run.options.idle_limit_seconds > 0 && now_ms - run.last_touch_ms >= run.options.idle_limit_seconds * 1000LL) {
    end_run(run, Ending::kIdle);
    return Step::kEnd;
  }
  const bool drawn = draw_frame(run, painter);
  if (run.stage == Stage::kGliding) {
    // The glide's last frame is drawn: the next target becomes touchable.
    if (run.mark.glide_step == kGlideFrames) {
      run.stage = Stage::kWaiting;
      run.current_point = run.mark.glide_to;
    } else if (drawn) {
      run.mark.glide_step += 1;
    }
  }
  return drawn ? Step::kDraw : Step::kNone;
}

void begin_run(CalSession& run) {
  run.stage = Stage::kWaiting;
  set_quick_exit(quick_exit_of(run));
}

bool end_run(CalSession& run, Ending ending) {
  if (run.stage == Stage::kEnded) return false;
  run.stage = Stage::kEnded;
  run.ending = ending;
  set_quick_exit(quick_exit_of(run));
  return true;
}

int end_and_carry_out(CalSession& run, Ending ending) {
  end_run(run, ending);
  return carry_out(run, plan_ending(run, ending));
}
