// txdat doctor --touch: CalibStart raised as Kivo raises it, one touch
// watched for, and whether the driver renewed CalibData before the release.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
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
#include "tavrix_files.h"

namespace doctor {
namespace {

using Clock = std::chrono::steady_clock;

// How long after the release a late sample is still waited for, to tell a
// slow driver from one that writes nothing.
constexpr int kLateSampleMillis = 1000;

// Stop signals arrive as data beside the X connection, so CalibStart is
// always taken down again.
struct StopSignals {
  sigset_t set{};
  sigset_t previous{};
  int fd = -1;
  bool start(std::string* why) {
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    if (sigprocmask(SIG_BLOCK, &set, &previous) != 0) {
      *why = strerror(errno);
      return false;
    }
    fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) *why = strerror(errno);
    return fd >= 0;
  }
  int taken() {
    signalfd_siginfo info{};
    return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
  }
  ~StopSignals() {
    if (fd >= 0) close(fd);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
};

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
    if (start.lock_fd >= 0) close(start.lock_fd);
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

void live_check(Findings& f, const DisplayFacts& d, int seconds) {
  const std::string topic = "live check";
  if (d.display == nullptr) {
    f.add(Level::kProblem, topic, "not run: it needs the X display");
    return;
  }
  StopSignals stop;
  std::string why;
  if (!stop.start(&why)) {
    f.add(Level::kProblem, topic, "not run: cannot watch for Ctrl-C: " + why);
    return;
  }
  PressWatch watch;
  std::string warning;
  if (!watch.open(d.name, false, &why, &warning)) {
    f.add(Level::kProblem, topic, "not run: " + why);
    return;
  }
  XSetIOErrorHandler(on_lost_display);  // in place of the simulator's own

  RaisedCalibStart held;
  held.start = tavrix::begin_calibration();
  switch (held.start.result) {
    case tavrix::Begin::kStarted:
      break;
    case tavrix::Begin::kBusy:
      f.add(Level::kProblem, topic,
            "not run: another calibration holds " + tavrix::system_path(tavrix::kDirectory) +
                "; try again when it has ended");
      return;
    case tavrix::Begin::kNoLock:
      f.add(Level::kProblem, topic,
            "not run: the run lock " + tavrix::system_path(tavrix::kRunLock) +
                " cannot be taken: " + held.start.why + "; Kivo would fail there too");
      return;
    case tavrix::Begin::kNoCalibStart:
      f.add(Level::kProblem, topic,
            "cannot raise CalibStart: " + held.start.why + "; Kivo would fail there too");
      return;
  }
  calib_start_raised = true;
  const tavrix::SampleNote& start = held.start.note;

  fprintf(stderr,
          "txdat doctor: CalibStart is raised; touch the screen once (waiting %d s, Ctrl-C ends "
          "the check)\n",
          seconds);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  bool pressed = false;
  PointerButton press;
  int signal_number = 0;
  for (;;) {
    PointerButton event;
    bool released = false;
    while (!released && watch.next(&event)) {
      if (event.press && !pressed)
        pressed = true, press = event;
      else if (!event.press && pressed)
        released = true;
    }
    if (released) break;
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    pollfd fds[2] = {{watch.connection_fd(), POLLIN, 0}, {stop.fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
      f.add(Level::kProblem, topic, std::string("poll: ") + strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      signal_number = stop.taken();
      break;
    }
  }

  const Sample at_release = read_sample();
  const std::string touch =
      !pressed        ? ""
      : press.located ? format("button %d at (%.0f, %.0f)", press.button, press.x, press.y)
                      : format("button %d, position unknown", press.button);
  if (signal_number != 0) {
    f.add(Level::kProblem, topic,
          format("stopped by %s before a touch came and went; CalibStart is removed again",
                 strsignal(signal_number)));
    return;
  }
  if (!pressed) {
    f.add(
        Level::kProblem, topic,
        format("no touch came within %d s; CalibStart is removed again. ", seconds) +
            (fresh(at_release, start)
                 ? "CalibData was renewed (" + sample_text(at_release) +
                       "), so the driver writes samples, but its presses do not reach the X server"
                 : "Is the touch screen's input device run by the tavrix driver (xinput list)?"));
    return;
  }
  if (fresh(at_release, start)) {
    f.add(Level::kOk, topic,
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
        Level::kProblem, topic,
        format("%s: CalibData was renewed only after the release (within %ld ms): Kivo reads it at "
               "the release, takes the previous sample and stores no calibration",
               touch.c_str(), millis_since(released_at)));
    return;
  }
  f.add(Level::kProblem, topic,
        touch + ": the press reached the X server, but the driver did not renew " +
            tavrix::system_path(tavrix::kCalibData) +
            (at_release.opened ? "" : " (it is missing or not a file Kivo reads)") +
            "; check that the touch screen's input device runs on the tavrix driver (xinput list) "
            "and that it may write " +
            tavrix::system_path(tavrix::kDirectory));
}

}  // namespace doctor
