// What the shipped Kivo puts on the screen: one mark on white, its glide, the
// hidden pointer, frames and exposes that match a whole-window redraw, and its
// place above everything under a window manager.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A mark reaches 40 px from its centre; one more pixel of slack for the ring.
constexpr int kMarkReach = 41;

::testing::AssertionResult shows_one_mark_at(const Image& screen, const Point& target) {
  int red = 0, blue = 0;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const uint32_t colour = screen.at(x, y);
      if (colour == kWhite) continue;
      const int reach = std::max(std::abs(x - target.x), std::abs(y - target.y));
      std::ostringstream where;
      where << "pixel (" << x << ", " << y << ") is " << std::hex << colour << std::dec << ", "
            << reach << " px from the target (" << target.x << ", " << target.y << ")";
      if (colour != kRed && colour != kBlue) {
        return ::testing::AssertionFailure() << where.str() << ": neither red nor blue";
      }
      if (reach > kMarkReach) return ::testing::AssertionFailure() << where.str();
      if (colour == kRed && reach > 2) {
        return ::testing::AssertionFailure() << where.str() << ": red outside the cross";
      }
      (colour == kRed ? red : blue)++;
    }
  }
  if (red == 0) return ::testing::AssertionFailure() << "no red cross at the target";
  if (blue == 0) return ::testing::AssertionFailure() << "no blue triangles or ring";
  return ::testing::AssertionSuccess();
}

class Screen : public KivoTest {
 protected:
  // The mark at every pulse distance, drawn by the X server from its geometry.
  void draw_references() {
    references_.assign(kFullSize + 1, Image{});
    for (int d = 1; d <= kFullSize; ++d) references_[d] = reference_mark(display(), kMarkReach, d);
  }

  // The first frame, settled: a tick renews only the mark's square, so until
  // the window's first expose is copied the rest of it shows the window's
  // grey background.
  ::testing::AssertionResult wait_settled_first_frame(const Point& target) {
    if (!wait_first_frame(target)) return ::testing::AssertionFailure() << "the first target never showed";
    ::testing::AssertionResult first = ::testing::AssertionFailure();
    wait_until([&] { return static_cast<bool>(first = shows_one_mark_at(grab_screen(display()), target)); },
               Millis(5000));
    return first;
  }

  // What a redraw of the whole window shows: white everywhere but for one
  // whole mark around `centre` at a distance from `nearest` to the full size,
  // pixel for pixel. `found` gets the distance that matched.
  ::testing::AssertionResult whole_window_picture(const Image& screen, const Point& centre, int nearest,
                                                  int* found = nullptr) const {
    auto in_square = [&](int x, int y) {
      return std::abs(x - centre.x) <= kMarkReach && std::abs(y - centre.y) <= kMarkReach;
    };
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x) {
        if (!in_square(x, y) && screen.at(x, y) != kWhite) {
          std::ostringstream where;
          where << "pixel (" << x << ", " << y << ") is " << std::hex << screen.at(x, y) << std::dec
                << ", away from the mark at (" << centre.x << ", " << centre.y << ")";
          return ::testing::AssertionFailure() << where.str();
        }
      }
    }
    std::ostringstream closest;
    int fewest = -1;
    for (int d = nearest; d <= kFullSize; ++d) {
      const Image& mark = references_[d];
      int wrong = 0;
      std::ostringstream first;
      for (int y = centre.y - kMarkReach; y <= centre.y + kMarkReach; ++y) {
        for (int x = centre.x - kMarkReach; x <= centre.x + kMarkReach; ++x) {
          if (!screen.contains(x, y)) continue;
          const uint32_t want = mark.at(x - centre.x + kMarkReach, y - centre.y + kMarkReach);
          if (screen.at(x, y) == want) continue;
          if (wrong++ == 0) {
            first << "(" << x << ", " << y << ") is " << std::hex << screen.at(x, y) << ", not " << want
                  << std::dec;
          }
        }
      }
      if (wrong == 0) {
        if (found != nullptr) *found = d;
        return ::testing::AssertionSuccess();
      }
      if (fewest < 0 || wrong < fewest) {
        fewest = wrong;
        closest.str("");
        closest << "closest is the mark at distance " << d << ", " << wrong << " pixels off, first "
                << first.str();
      }
    }
    return ::testing::AssertionFailure() << "no whole mark at (" << centre.x << ", " << centre.y << "): "
                                         << closest.str();
  }

  static constexpr int kFullSize = 20;
  std::vector<Image> references_;
};

// The centre of the red cross, from the box of its red pixels.
std::optional<Point> cross_centre(const Image& screen) {
  int x0 = screen.width, y0 = screen.height, x1 = -1, y1 = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (screen.at(x, y) != kRed) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0 || x1 - x0 != 4 || y1 - y0 != 4) return std::nullopt;
  return Point{(x0 + x1) / 2, (y0 + y1) / 2};
}

bool same(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// The copies to the screen that one client (named by any of its resources,
// such as its window) asks of the X server while `period` passes after
// `during` ran, as the server saw the requests (RECORD extension): the
// pixels look the same whatever is copied, only the requests show what a
// frame costs. nullopt when the server records nothing.
struct Recording {
  std::mutex lock;
  bool started = false;
  std::vector<Geometry> copies;
};

void take_copy(XPointer into, XRecordInterceptData* data) {
  auto* recording = reinterpret_cast<Recording*>(into);
  std::lock_guard<std::mutex> hold(recording->lock);
  if (data->category == XRecordStartOfData) recording->started = true;
  if (data->category == XRecordFromClient && data->data_len * 4 >= sizeof(xCopyAreaReq)) {
    const auto* request = reinterpret_cast<const xCopyAreaReq*>(data->data);
    if (request->reqType == X_CopyArea) {
      recording->copies.push_back({request->dstX, request->dstY, request->width, request->height});
    }
  }
  XRecordFreeData(data);
}

std::optional<std::vector<Geometry>> record_copies(const std::string& display_name, XID client, Millis period,
                                                   const std::function<void()>& during = [] {}) {
  Display* control = XOpenDisplay(display_name.c_str());
  Display* data = XOpenDisplay(display_name.c_str());
  int major = 0, minor = 0;
  XRecordContext context = 0;
  XRecordRange* range = nullptr;
  if (control != nullptr && data != nullptr && XRecordQueryVersion(control, &major, &minor) &&
      (range = XRecordAllocRange()) != nullptr) {
    range->core_requests.first = X_CopyArea;
    range->core_requests.last = X_CopyArea;
    XRecordClientSpec clients = client;
    context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control, False);
  }
  std::optional<std::vector<Geometry>> result;
  if (context != 0) {
    Recording recording;
    // The data connection blocks until the context is disabled, which also
    // makes the server hand over what it still buffers.
    std::thread reader([&] { XRecordEnableContext(data, context, take_copy, reinterpret_cast<XPointer>(&recording)); });
    const bool started = wait_until([&] {
      std::lock_guard<std::mutex> hold(recording.lock);
      return recording.started;
    }, Millis(5000));
    if (started) {
      during();
      std::this_thread::sleep_for(period);
    }
    XRecordDisableContext(control, context);
    XSync(control, False);
    reader.join();
    XRecordFreeContext(control, context);
    XSync(control, False);
    if (started) result = recording.copies;
  }
  if (data != nullptr) XCloseDisplay(data);
  if (control != nullptr) XCloseDisplay(control);
  return result;
}

bool inside(const Geometry& copy, const Geometry& box) {
  return copy.x >= box.x && copy.y >= box.y && copy.x + copy.width <= box.x + box.width &&
         copy.y + copy.height <= box.y + box.height;
}

std::string text_of(const std::vector<Geometry>& copies) {
  std::ostringstream out;
  for (const Geometry& c : copies) out << "(" << c.x << ", " << c.y << ", " << c.width << "x" << c.height << ") ";
  return out.str();
}

// Each frame puts only what it changed on the screen; every screen read while
// the mark pulses, glides and pulses again must still be the whole picture.
TEST_F(Screen, EveryFrameShowsWhatAWholeWindowRedrawShows) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  draw_references();
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_settled_first_frame(targets[0]));

  // More than one pulse cycle of 1.5 s.
  std::set<int> distances;
  for (const auto until = Clock::now() + Millis(1700); Clock::now() < until;) {
    int d = 0;
    ASSERT_TRUE(whole_window_picture(grab_screen(display()), targets[0], 1, &d));
    distances.insert(d);
  }
  EXPECT_GE(distances.size(), 5u) << "the mark hardly pulsed";

  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 0}));
  // On the way the mark has its full size; at either target it may pulse.
  int glide_frames = 0;
  bool arrived = false;
  for (const auto until = Clock::now() + Millis(8000); !arrived && Clock::now() < until;) {
    const Image screen = grab_screen(display());
    const std::optional<Point> centre = cross_centre(screen);
    ASSERT_TRUE(centre) << "no whole red cross on the screen";
    const bool at_target = same(*centre, targets[0]) || same(*centre, targets[1]);
    int d = 0;
    ASSERT_TRUE(whole_window_picture(screen, *centre, at_target ? 1 : kFullSize, &d));
    if (!at_target) ++glide_frames;
    arrived = same(*centre, targets[1]) && d < kFullSize;
  }
  ASSERT_TRUE(arrived) << "the mark never came to rest at the next target";
  EXPECT_GE(glide_frames, 3) << "too few screen reads caught the glide";

  for (const auto until = Clock::now() + Millis(1700); Clock::now() < until;) {
    ASSERT_TRUE(whole_window_picture(grab_screen(display()), targets[1], 1));
  }
}

// A pulse frame copies only the mark's 81x81 box to the window, a glide
// frame only the wipe and the mark, and an expose only its region's
// rectangles, not the box around them.
TEST_F(Screen, APulseAndAnExposeCopyOnlyWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_settled_first_frame(targets[0]));
  const Window kivo = find_client_window(display(), kivo_->pid());
  ASSERT_NE(kivo, 0u);

  const Geometry mark = {targets[0].x - 40, targets[0].y - 40, 81, 81};
  const std::optional<std::vector<Geometry>> cycle = record_copies(display_name(), kivo, Millis(1600));
  ASSERT_TRUE(cycle) << "the X server does not record requests";
  EXPECT_GE(cycle->size(), 15u) << "a pulse cycle of 20 frames copied too little: " << text_of(*cycle);
  for (const Geometry& copy : *cycle) EXPECT_TRUE(inside(copy, mark)) << text_of(*cycle);

  // One window goes, a bar across its middle stays: one expose whose region
  // is two rectangles far apart, in the same batch of events.
  const Geometry cover = {0, 0, 900, 650}, bar = {200, 0, 400, 650};
  const std::vector<Geometry> uncovered = {{0, 0, 200, 650}, {600, 0, 300, 650}};
  const std::vector<Window> windows = {make_plain_window(display(), cover.x, cover.y, cover.width, cover.height, 0x00ff00),
                                       make_plain_window(display(), bar.x, bar.y, bar.width, bar.height, 0x0000ff)};
  ASSERT_TRUE(wait_until([&] { return pixel(display(), 100, 300) == 0x00ff00 && pixel(display(), 400, 300) == 0x0000ff; },
                         Millis(5000)));
  const std::optional<std::vector<Geometry>> exposed =
      record_copies(display_name(), kivo, Millis(500), [&] { unmap_windows(display(), {windows[0]}); });
  ASSERT_TRUE(exposed);
  long long restored = 0;
  for (const Geometry& copy : *exposed) {
    const bool uncovered_part = inside(copy, uncovered[0]) || inside(copy, uncovered[1]);
    EXPECT_TRUE(uncovered_part || inside(copy, mark)) << text_of(*exposed);
    if (uncovered_part) restored += static_cast<long long>(copy.width) * copy.height;
  }
  EXPECT_GE(restored, 200LL * 650 + 300 * 650) << "the uncovered parts were not copied back: " << text_of(*exposed);
  for (Window window : windows) destroy_window(display(), window);
  // The bar's expose must be over before the glide is recorded.
  ASSERT_TRUE(wait_until([&] { return pixel(display(), 400, 300) == kWhite; }, Millis(5000)));
  std::this_thread::sleep_for(Millis(100));

  // On the way to the next target a frame copies the wipe and the mark, both
  // within the band the glide sweeps, never the whole window. The 80x80 wipe
  // is clamped at the top-left only, so near that edge it reaches further.
  ASSERT_EQ(targets[1].y, targets[0].y);
  auto sweep = [](int from, int to) {
    const int low = std::min(from, to) - 40;
    return std::pair<int, int>{low, std::max(std::max(from, to) + 41, std::max(0, low) + 80)};
  };
  const auto [left, right] = sweep(targets[0].x, targets[1].x);
  const auto [top, bottom] = sweep(targets[0].y, targets[1].y);
  const Geometry band = {left, top, right - left, bottom - top};
  const std::optional<std::vector<Geometry>> glide =
      record_copies(display_name(), kivo, Millis(1700), [&] { EXPECT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 0})); });
  ASSERT_TRUE(glide);
  EXPECT_GE(glide->size(), 15u) << text_of(*glide);
  for (const Geometry& copy : *glide) EXPECT_TRUE(inside(copy, band)) << text_of(*glide);
}

struct UncoverCase {
  const char* name;
  std::vector<Geometry> covers;  // windows over Kivo, unmapped together
};
void PrintTo(const UncoverCase& row, std::ostream* out) { *out << row.name; }

const UncoverCase kUncoverCases[] = {
    {"one_window_over_the_target", {{0, 0, 400, 300}}},
    {"two_windows_far_apart", {{0, 0, 200, 150}, {600, 400, 300, 250}}},
};

class Uncovered : public Screen, public ::testing::WithParamInterface<UncoverCase> {};

TEST_P(Uncovered, TheUncoveredPartShowsThePictureAgain) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  draw_references();
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_settled_first_frame(targets[0]));

  constexpr uint32_t kGreen = 0x00ff00;
  std::vector<Window> covers;
  for (const Geometry& at : GetParam().covers) {
    covers.push_back(make_plain_window(display(), at.x, at.y, at.width, at.height, kGreen));
  }
  for (const Geometry& at : GetParam().covers) {
    ASSERT_TRUE(wait_until(
        [&] { return pixel(display(), at.x + at.width / 2, at.y + at.height / 2) == kGreen; }, Millis(5000)))
        << "the covering window at (" << at.x << ", " << at.y << ") never showed";
  }

  unmap_windows(display(), covers);
  // Ticks only renew the mark's square; the rest must come from the expose.
  Image screen;
  EXPECT_TRUE(wait_until(
      [&] {
        screen = grab_screen(display());
        return whole_window_picture(screen, targets[0], 1);
      },
      Millis(3000)))
      << whole_window_picture(screen, targets[0], 1).message();
  for (Window cover : covers) destroy_window(display(), cover);
}

INSTANTIATE_TEST_SUITE_P(, Uncovered, ::testing::ValuesIn(kUncoverCases), RowName());

TEST_F(Screen, OneMarkOnWhiteGlidesToTheNextTargetWithThePointerHidden) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_TRUE(
      run_tool({"xdotool", "mousemove", "512", "384"}, display_name(), scratch() + "/xdotool")
          .exited);
  ASSERT_FALSE(cursor_invisible(display())) << "the bare screen's own pointer should show";

  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  EXPECT_TRUE(wait_settled_first_frame(targets[0]));
  EXPECT_TRUE(wait_until([&] { return cursor_invisible(display()); }, Millis(3000)))
      << "the pointer shows over the calibration window";

  ASSERT_NO_FATAL_FAILURE(touch(targets[0], Sample{1500, 1600, 0}));
  const auto touched = Clock::now();
  EXPECT_TRUE(wait_until([&] { return area_white(display(), targets[0].x, targets[0].y, 2); },
                         Millis(1000)))
      << "the glide did not begin";
  ASSERT_TRUE(wait_resting(targets[1], Millis(8000)));
  const auto glide = std::chrono::duration_cast<Millis>(Clock::now() - touched);
  // 20 ticks of 75 ms, and the first pulse frame after them.
  EXPECT_GE(glide.count(), 1300);
  EXPECT_LE(glide.count(), 5000);
  EXPECT_TRUE(shows_one_mark_at(grab_screen(display()), targets[1]))
      << "after the glide only the mark at the next target may show";
  EXPECT_TRUE(cursor_invisible(display()));
}

struct OnTopCase {
  const char* name;
  bool other_window_first;  // else it appears while the calibration runs
};
void PrintTo(const OnTopCase& row, std::ostream* out) { *out << row.name; }

const OnTopCase kOnTopCases[] = {
    {"always_on_top_window_already_there", true},
    // A window that maps later takes the focus; openbox then lowers the
    // unfocused full-screen window to the keep-above layer, where the newer
    // window wins. Kivo does not fight the window manager for the focus.
};

class UnderWindowManager : public KivoTest, public ::testing::WithParamInterface<OnTopCase> {
 protected:
  // A green window that asks the window manager to keep it on top.
  Window show_always_on_top_window() {
    const Window window = make_plain_window(display(), kOtherX, kOtherY, 400, 300, 0x00ff00);
    EXPECT_TRUE(wait_until([&] { return is_viewable(display(), window); }, Millis(5000)))
        << "the window manager never mapped the other window";
    ask_window_state(display(), window, "_NET_WM_STATE_ABOVE");
    EXPECT_TRUE(wait_until(
        [&] { return has_window_state(display(), window, "_NET_WM_STATE_ABOVE"); }, Millis(5000)));
    return window;
  }

  // Kivo holds the spot, in the real stacking and in the picture.
  bool kivo_on_top(Window kivo) {
    return top_level_at(display(), kOtherCentreX, kOtherCentreY) == top_level_of(display(), kivo) &&
           area_white(display(), kOtherCentreX, kOtherCentreY, 100);
  }

  static constexpr int kOtherX = 300, kOtherY = 250;
  static constexpr int kOtherCentreX = 500, kOtherCentreY = 400;
};

TEST_P(UnderWindowManager, CoversTheScreenAboveAnAlwaysOnTopWindow) {
  ASSERT_NO_FATAL_FAILURE(start_x());
  ASSERT_NO_FATAL_FAILURE(start_window_manager());
  Window other = 0;
  if (GetParam().other_window_first) other = show_always_on_top_window();

  const std::string before = recognisable_record();
  ASSERT_NO_FATAL_FAILURE(store_default_settings(before));
  launch({"4"});
  const std::vector<Point> targets = shown_targets(4);
  ASSERT_TRUE(wait_first_frame(targets[0]));
  const Window kivo = wait_kivo_window();
  ASSERT_NE(kivo, 0u);
  std::optional<Geometry> geometry;
  EXPECT_TRUE(wait_until(
      [&] {
        geometry = root_geometry(display(), kivo);
        return geometry && geometry->x == 0 && geometry->y == 0 &&
               geometry->width == kScreenWidth && geometry->height == kScreenHeight;
      },
      Millis(5000)))
      << "window at (" << (geometry ? geometry->x : -1) << ", " << (geometry ? geometry->y : -1)
      << ") " << (geometry ? geometry->width : -1) << "x" << (geometry ? geometry->height : -1);
  if (!GetParam().other_window_first) other = show_always_on_top_window();
  EXPECT_TRUE(wait_until([&] { return kivo_on_top(kivo); }, Millis(5000)))
      << "the always-on-top window shows over the calibration";

  // The other window raises itself; the state request sent after the raise
  // shows once the window manager has dealt with both.
  raise_window(display(), other);
  ask_window_state(display(), other, "_NET_WM_STATE_SKIP_TASKBAR");
  ASSERT_TRUE(
      wait_until([&] { return has_window_state(display(), other, "_NET_WM_STATE_SKIP_TASKBAR"); },
                 Millis(5000)));
  EXPECT_TRUE(kivo_on_top(kivo)) << "the always-on-top window came up over the calibration";

  const std::vector<Sample> samples = distinct_samples(4, 2);
  ASSERT_NO_FATAL_FAILURE(touch_all(targets, samples));
  const Finished done = finish_kivo();
  ASSERT_TRUE(done.exited) << done.err;
  EXPECT_EQ(done.status, 0);
  expect_committed(kDefaultSettings, calibrated_record(before, 4, samples), 0644);
}

INSTANTIATE_TEST_SUITE_P(, UnderWindowManager, ::testing::ValuesIn(kOnTopCases), RowName());

}  // namespace
}  // namespace e2e
