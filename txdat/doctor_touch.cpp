// txdat doctor --touch: CalibStart raised as Kivo raises it, one touch
// watched for, and whether the driver renewed CalibData before the release.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doctor_checks.h"
#include "press_watch.h"
#include "calibration_run.h"
#include "sample_change.h"
#include "stop_signal_fd.h"
#include "stop_signals.h"
#include "tavrix_files.h"

namespace doctor {
namespace {

using Clock = std::chrono::steady_clock;

// How long after the release a late sample is still waited for, to tell a
// slow driver from one that writes nothing.
constexpr int kLateSampleMillis = 1000;

// Whether CalibStart is up now; also for the handler of a lost display.
bool calib_start_raised = false;

void take_down_calib_start() {
  if (calib_start_raised) tavrix::end_calibration();
  calib_start_raised = false;
}

// The run lock and CalibStart, held together and given up together.
struct RaisedCalibStart {
  tavrix::CalibrationStart start;
  ~RaisedCalibStart() {
    take_down_calib_start();
    tavrix::release_run_lock(start.lock);
  }
};

long millis_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

bool fresh(const Sample& s, const tavrix::SampleNote& start) {
  return s.opened && s.valid && tavrix::sample_is_new(start, s.note);
}

}  // namespace

// Prints what was found so far, with the lost display as the last problem.
std::function<void(const std::string&)> report_lost_display;

// Xlib ends the process once this returns, so CalibStart goes down here.
int on_lost_display(Display* display) {
  const bool raised = calib_start_raised;
  take_down_calib_start();
  if (report_lost_display) {
    report_lost_display("lost the connection to display " + std::string(DisplayString(display)) +
                        (raised ? "; CalibStart is removed again" : ""));
  }
  fflush(stdout);
  return 0;
}

namespace {

const char kTopic[] = "live check";

// What the watch saw of one touch: the press, whether its release came, and
// a stop signal that ended the wait.
struct TouchSeen {
  bool failed = false;  // the wait itself broke; its finding is made
  bool pressed = false;
  PointerButton press;
  int signal_number = 0;
};

// The display, Ctrl-C and the press watch, before anything is raised.
bool start_watching(Findings& f, const DisplayFacts& d, StopSignalFd& stop, PressWatch& watch) {
  if (d.display == nullptr) {
    f.add(Level::kProblem, kTopic, "not run: it needs the X display");
    return false;
  }
  std::string why;
  // Stop signals arrive as data beside the X connection, so CalibStart is
  // always taken down again.
  if (!watch_stop_signals(stop, kStopSignals, &why)) {
    f.add(Level::kProblem, kTopic, "not run: cannot watch for Ctrl-C: " + why);
    return false;
  }
  std::string warning;
  if (!watch.open(d.name, false, "txdat: ", &why, &warning)) {
    f.add(Level::kProblem, kTopic, "not run: " + why);
    return false;
  }
  XSetIOErrorHandler(on_lost_display);  // in place of the simulator's own
  return true;
}

// The run lock and CalibStart, as Kivo takes them.
bool raise_calib_start(Findings& f, RaisedCalibStart& held) {
  held.start = tavrix::begin_calibration();
  switch (held.start.result) {
    case tavrix::Begin::kStarted:
      break;
    case tavrix::Begin::kBusy:
      f.add(Level::kProblem, kTopic,
            "not run: another calibration holds " + tavrix::system_path(tavrix::kDirectory) +
                "; try again when it has ended");
      return false;
    case tavrix::Begin::kNoLock:
      f.add(Level::kProblem, kTopic,
            "not run: the run lock " + tavrix::system_path(tavrix::kRunLock) +
                " cannot be taken: " + held.start.why + "; Kivo would fail there too");
      return false;
    case tavrix::Begin::kNoCalibStart:
      f.add(Level::kProblem, kTopic,
            "cannot raise CalibStart: " + held.start.why + "; Kivo would fail there too");
      return false;
  }
  calib_start_raised = true;
  return true;
}

// Waits for one press and its release, the deadline or a stop signal.
TouchSeen wait_for_one_touch(Findings& f, PressWatch& watch, StopSignalFd& stop, int seconds) {
  fprintf(stderr,
          "txdat doctor: CalibStart is raised; touch the screen once (waiting %d s, Ctrl-C ends "
          "the check)\n",
          seconds);
  TouchSeen seen;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    PointerButton event;
    bool released = false;
    while (!released && watch.next(&event)) {
      if (event.press && !seen.pressed)
        seen.pressed = true, seen.press = event;
      else if (!event.press && seen.pressed)
        released = true;
    }
    if (released) break;
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    pollfd fds[2] = {{watch.connection_fd(), POLLIN, 0}, {stop.fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
      f.add(Level::kProblem, kTopic, std::string("poll: ") + strerror(errno));
      seen.failed = true;
      return seen;
    }
    if (fds[1].revents & POLLIN) {
      seen.signal_number = taken_stop_signal(stop);
      break;
    }
  }
  return seen;
}

// What the sample at the release, or one a little later, says of the driver.
void judge_touch(Findings& f, const TouchSeen& seen, const tavrix::SampleNote& start, int seconds) {
  const Sample at_release = read_sample();
  const PointerButton& press = seen.press;
  const std::string touch =
      !seen.pressed   ? ""
      : press.located ? format("button %d at (%.0f, %.0f)", press.button, press.x, press.y)
                      : format("button %d, position unknown", press.button);
  if (seen.signal_number != 0) {
    f.add(Level::kProblem, kTopic,
          format("stopped by %s before a touch came and went; CalibStart is removed again",
                 strsignal(seen.signal_number)));
    return;
  }
  if (!seen.pressed) {
    f.add(
        Level::kProblem, kTopic,
        format("no touch came within %d s; CalibStart is removed again. ", seconds) +
            (fresh(at_release, start)
                 ? "CalibData was renewed (" + sample_text(at_release) +
                       "), so the driver writes samples, but its presses do not reach the X server"
                 : "Is the touch screen's input device run by the tavrix driver (xinput list)?"));
    return;
  }
  if (fresh(at_release, start)) {
    f.add(Level::kOk, kTopic,
          touch + ": the driver renewed CalibData before the release: " + sample_text(at_release));
    return;
  }
  const auto released_at = Clock::now();
  Sample late = at_release;
  while (!fresh(late, start) && millis_since(released_at) < kLateSampleMillis) {
    usleep(20000);
    late = read_sample();
  }
  if (fresh(late, start)) {
    f.add(
        Level::kProblem, kTopic,
        format("%s: CalibData was renewed only after the release (within %ld ms): Kivo reads it at "
               "the release, takes the previous sample and stores no calibration",
               touch.c_str(), millis_since(released_at)));
    return;
  }
  f.add(Level::kProblem, kTopic,
        touch + ": the press reached the X server, but the driver did not renew " +
            tavrix::system_path(tavrix::kCalibData) +
            (at_release.opened ? "" : " (it is missing or not a file Kivo reads)") +
            "; check that the touch screen's input device runs on the tavrix driver (xinput list) "
            "and that it may write " +
            tavrix::system_path(tavrix::kDirectory));
}

}  // namespace

// Watch first, so nothing is raised that could not be watched; raise
// CalibStart as Kivo does; wait for one touch; judge the driver's sample.
void live_check(Findings& f, const DisplayFacts& d, int seconds) {
  StopSignalFd stop;
  PressWatch watch;
  if (!start_watching(f, d, stop, watch)) return;
  RaisedCalibStart held;
  if (!raise_calib_start(f, held)) return;
  const TouchSeen seen = wait_for_one_touch(f, watch, stop, seconds);
  if (seen.failed) return;
  judge_touch(f, seen, held.start.note, seconds);
}

}  // namespace doctor
