// Touch capture: Kivo's side of the sample reader.
#include "touch.h"

#include <glib.h>

#include "kept_texts.h"

tavrix::SampleRead read_touch_sample() {
  const tavrix::SampleRead sample = tavrix::read_sample();
  // With `ends` at 2 the line prints twice; when read() is false, nothing prints.
  if (sample.read())
    for (int i = 0; i < sample.ends; ++i) g_print("%s", kept::kSampleEndedEarly);
  return sample;
}

void note_full_directory(CalSession& run) {
  // Needs `run.refused` set first; any other refusal clears what an earlier touch noted.
  run.full_directory = run.refused == Refusal::kNoNewSample ? tavrix::full_sample_directory() : "";
}
