// The one calibration session of the process: what every handler, the timer
// and the commit share. It lives in static storage from start to exit.
#pragma once

#include <cstdint>
#include <string>

#include "sample_change.h"

// GDK's own opaque types, named here so the pure logic needs no GTK headers.
struct _GdkDrawable;
struct _GdkGC;

inline constexpr int kMaxPoints = 25;
inline constexpr int kGlideFrames = 20;

struct CalSession {
  int32_t point_count = 0;
  std::string config_path;  // kept whole: a cut path would name another file
  int32_t screen_width = 0, screen_height = 0;
  int32_t window_x = 0, window_y = 0;
  int32_t target_x[kMaxPoints] = {}, target_y[kMaxPoints] = {};
  int32_t raw_x[kMaxPoints] = {}, raw_y[kMaxPoints] = {};
  int32_t current_point = 0;
  int32_t pulse_step = 0;
  bool glide_active = false;
  int32_t glide_step = 1;
  int32_t glide_x[kGlideFrames + 1] = {}, glide_y[kGlideFrames + 1] = {};
  int32_t aux_code = 0;
  // CalibData as it was when the current target became touchable, and
  // whether each target's sample differed from its note at the release: a
  // calibration is stored only from samples written for their own target.
  tavrix::SampleNote touchable_note;
  bool sample_new[kMaxPoints] = {};
  _GdkDrawable* backing_pixmap = nullptr;
  _GdkGC* erase_gc = nullptr;
  _GdkGC* cross_gc = nullptr;
  _GdkGC* pulse_gc = nullptr;
};

extern CalSession session;
