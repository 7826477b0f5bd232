// One frame of the pulsing or gliding target mark, drawn through a thin seam
// so the frame logic runs without a display, and the eased path of a glide.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "screen_rect.h"
#include "session.h"
#include "text_band.h"

// Share of the distance, in percent, covered at glide positions 0 to 19.
inline constexpr std::array<int32_t, 20> ease_percent = {0,  1,  3,  6,  10, 15, 21, 28, 36, 45,
                                                         55, 64, 72, 79, 85, 90, 94, 97, 99, 100};

// Fills the run's glide path from target `from` to target `to` (the next one,
// or one found off after the last), frame 1 drawn next.
void plan_glide(CalSession& run, int from, int to);

enum class Pen { kErase, kCross, kPulse };

struct DrawPoint {
  int x, y;
};

using DrawRect = ScreenRect;

// What a frame needs from the toolkit. The real one draws into the back
// buffer with GDK; tests record the calls.
struct Painter {
  bool (*window_realized)();
  void (*fill_triangle)(Pen pen, const DrawPoint corners[3]);
  void (*ring)(Pen pen, int x, int y, int width, int height);
  void (*fill_rectangle)(Pen pen, int x, int y, int width, int height);
  // Marks this part of the window as changed by the frame; it reaches the
  // screen once the frame is whole, clipped to the back buffer.
  void (*queue_redraw_area)(int x, int y, int width, int height);
  // Copies this part of the back buffer to the same place in the window.
  void (*copy_to_window)(int x, int y, int width, int height);
  // The size of a line of text at this font size, and the line drawn
  // centred across the window with its top at `top`. A painter without them
  // shows no text.
  TextSize (*line_size)(const char* text, int font_pixels) = nullptr;
  void (*line)(const char* text, int top, int font_pixels) = nullptr;
  // Whether the back buffer was made anew (and so is blank) since the last
  // call; a painter without it never renews its buffer.
  bool (*take_new_buffer)() = nullptr;
};

// Mark size while pulsing runs 20 down to 1; a glide carries it at full size.
inline constexpr int kFullMarkDistance = 20;
// Half the side of the square that holds a whole mark at full size.
inline constexpr int kMarkReach = 40;
// A line of text keeps this far from every row of targets, so no mark, at
// rest or pulsing, ever touches it.
inline constexpr int kCaptionClearance = kMarkReach + 6;
// And at least this far from the window's left and right sides.
inline constexpr int kCaptionMargin = 40;

// Draws one frame, asks for a redraw of only what it changed, and advances the
// pulse. While the run glides the frame is the glide's `mark.glide_step`,
// which the run advances. Returns false, drawing nothing, when the window is
// gone.
bool draw_frame(CalSession& run, const Painter& painter);

// Puts `text` in the picture in place of the line there (none when empty): in
// the first band from the top that keeps clear of every row of targets, at
// the largest size at which it fits that band and the window's width,
// readable from 800x480 to 3840x2160.
void show_caption(CalSession& run, const Painter& painter, const std::string& text);

// The triangles and ring of a mark at distance d around (x, y).
void draw_mark(const Painter& painter, Pen pen, int x, int y, int d);
void draw_cross(const Painter& painter, int x, int y);

// Puts an exposed part of the window back from the back buffer: the exposed
// area in one copy, or each of the region's `count` rectangles when together
// they cover fewer pixels than the area.
void copy_exposed(const Painter& painter, const DrawRect& area, const DrawRect rectangles[], int count);

// Puts what a frame asked for on the screen: each of the `count` asked areas
// clipped to the back buffer of `width` x `height`, and then the same choice
// as copy_exposed between their box and the areas one by one.
void copy_asked(const Painter& painter, const DrawRect asked[], int count, int width, int height);
