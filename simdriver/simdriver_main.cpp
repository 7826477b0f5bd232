// tx-simdriver: a simulated tavrix touch controller. Each pointer press on the
// X screen becomes a raw sample in CalibData, written before its release.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mapping.h"
#include "option_reader.h"
#include "options.h"
#include "press_watch.h"
#include "sample_file.h"
#include "simdriver_status.h"
#include "stop_signal_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the simulator from command line to stop signal. main reads the options, prepares the
// directory, the stop signals and the press watch, then loops: it drains the waiting button events
// into Simulator::handle and sleeps in poll until the X connection or the stop descriptor has
// data. For a press, handle has take_sample add jitter, map the position and write the file, and
// only afterwards replays a held press. A setup failure ends the program, while a failed sample is
// reported and the loop goes on.
const char* rotation_name(Rotation rotation) {
  switch (rotation) {
    case Rotation::k0: return "0";
    case Rotation::k90: return "90";
    case Rotation::k180: return "180";
    case Rotation::k270: return "270";
  }
  return "?";
}

void describe(const SimOptions& o, const PressWatch& watch, uint32_t seed) {
  const PanelMapping& m = o.mapping;
  char area[96];
  if (o.whole_root)
    snprintf(area, sizeof area, "the whole root window (%dx%d)", watch.root_width(),
             watch.root_height());
  else
    snprintf(area, sizeof area, "%dx%d+%d+%d", m.area.width, m.area.height, m.area.x, m.area.y);
  fprintf(stderr,
          "tx-simdriver: watching display %s, panel over %s, x %d:%d, y %d:%d, rotate %s%s%s, "
          "bend %g%%, noise %g px %s (seed %u), aux %d, presses %s, writing %s\n",
          watch.display_name().c_str(), area, m.x_range.min, m.x_range.max, m.y_range.min, m.y_range.max,
          rotation_name(m.rotation), m.invert_x ? ", invert x" : "", m.invert_y ? ", invert y" : "", m.bend_percent,
          o.noise, o.noise_shape == NoiseShape::kGaussian ? "gaussian" : "uniform", seed, o.aux,
          watch.holding() ? "held" : "only seen", o.output.c_str());
}

class Simulator {
 public:
  Simulator(const SimOptions& options, PressWatch& watch, uint32_t seed)
      : o_(options), watch_(watch), jitter_(seed, options.noise, options.noise_shape) {}

  void handle(const PointerButton& b) {
    if (!b.press) {
      if (o_.verbose)
        fprintf(stderr, "tx-simdriver: button %d released %lu ms after the press\n", b.button,
                b.time - last_press_time_);
      return;
    }
    last_press_time_ = b.time;
    const auto received = Clock::now();
    take_sample(b);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - received);
    // The replay has to follow the write, since it lets the held press and its release go on to
    // the windows. It also runs when take_sample gave up; otherwise the pointer's events would
    // stay held.
    if (b.held) {
      watch_.replay();
    } else if (watch_.release_waiting()) {
      // Not fatal, but a calibration would have taken the previous sample.
      fprintf(stderr, "tx-simdriver: the release of button %d came before its sample was "
                      "written; a window may have read the previous one\n", b.button);
    }
    // line_ is empty when no sample was written, and the reason is then already on standard error.
    if (o_.verbose && !line_.empty())
      fprintf(stderr, "%s (%s, written in %lld us)\n", line_.c_str(),
              b.held ? "held" : "not held", static_cast<long long>(took.count()));
  }

 private:
  // Maps and writes one press; leaves the verbose line in line_.
  void take_sample(const PointerButton& b) {
    // Cleared first, so that an early return below cannot leave the previous press's line to be
    // printed again.
    line_.clear();
    if (!b.located) {
      fprintf(stderr, "tx-simdriver: button %d pressed, but the pointer position is unknown "
                      "(another screen?); no sample written\n", b.button);
      return;
    }
    // A copy, because o_ is const and the area may differ from press to press: the root window's
    // size is asked for anew each time.
    PanelMapping mapping = o_.mapping;
    if (o_.whole_root) mapping.area = {0, 0, watch_.root_width(), watch_.root_height()};
    // Drawn once for each located press, even with zero noise. A press without a position uses up
    // no offset, so the same seed and the same located presses give the same samples.
    const PixelOffset jitter = jitter_.next();
    const RawPoint raw = map_to_raw(mapping, b.x + jitter.dx, b.y + jitter.dy);
    std::string why;
    if (!write_sample(o_.output, raw.x, raw.y, o_.aux, &why)) {
      fprintf(stderr, "tx-simdriver: %s\n", why.c_str());
      return;
    }
    char text[256];
    snprintf(text, sizeof text, "tx-simdriver: button %d at %g,%g%s -> %d %d %d%s", b.button, b.x,
             b.y, jitter_text(jitter).c_str(), raw.x, raw.y, o_.aux,
             raw.clamped ? " (outside the panel, clamped)" : "");
    line_ = text;
  }

  std::string jitter_text(const PixelOffset& jitter) const {
    // Without noise the offsets say nothing, so the verbose line leaves them out.
    if (o_.noise <= 0) return "";
    char text[64];
    snprintf(text, sizeof text, " jittered by %+.2f,%+.2f", jitter.dx, jitter.dy);
    return text;
  }

  // References, not copies: the options and the watch must outlive the simulator. main declares
  // both before it.
  const SimOptions& o_;
  PressWatch& watch_;
  Jitter jitter_;
  unsigned long last_press_time_ = 0;
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string why;
  switch (parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
    case ParseOutcome::kHelp:
      printf("%s%s", simdriver_synopsis, simdriver_help);
      return kSimStopped;
    case ParseOutcome::kVersion:
      cli::print_version("tx-simdriver");
      return kSimStopped;
    case ParseOutcome::kError:
      fprintf(stderr, "tx-simdriver: %s\n%s", why.c_str(), simdriver_synopsis);
      return kSimUsage;
    case ParseOutcome::kRun:
      break;
  }
  if (!ensure_sample_directory(options.output, &why)) {
    fprintf(stderr, "tx-simdriver: %s\n", why.c_str());
    return kSimCannotRun;
  }

  // The stop signals arrive as readable data beside the X connection, so a
  // sample is never cut off half-way.
  StopSignalFd stop;
  if (!watch_stop_signals(stop, kSentStopSignals, &why)) {
    fprintf(stderr, "tx-simdriver: cannot watch for SIGINT and SIGTERM: %s\n", why.c_str());
    return kSimCannotRun;
  }

  PressWatch watch;
  std::string warning;
  if (!watch.open(options.display, !options.raw_only, "tx-simdriver: ", &why, &warning)) {
    fprintf(stderr, "tx-simdriver: %s\n", why.c_str());
    return kSimCannotRun;
  }
  if (!warning.empty()) fprintf(stderr, "tx-simdriver: %s\n", warning.c_str());
  const uint32_t seed = options.seed ? *options.seed : std::random_device{}();
  if (options.verbose) describe(options, watch, seed);
  Simulator simulator(options, watch, seed);

  for (;;) {
    PointerButton button;
    while (watch.next(&button)) simulator.handle(button);
    pollfd fds[2] = {{watch.connection_fd(), POLLIN, 0}, {stop.fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      fprintf(stderr, "tx-simdriver: poll: %s\n", strerror(errno));
      return kSimCannotRun;
    }
    if ((fds[1].revents & POLLIN) && taken_stop_signal(stop) != 0) break;
  }
  if (options.verbose) fprintf(stderr, "tx-simdriver: stopped\n");
  return kSimStopped;
}
