// Measuring probe for bench/run.sh (not a test):
//   probe first-pixel X Y -- PROGRAM ARGS...   ms from exec until (X, Y) is red; leaves the program running, prints its pid
//   probe commit X Y DIR                       ms from a release at (X, Y) until DIR/tavrix.dat is renamed into place
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool pixel_is_red(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xffffff) == 0xff0000;
}

int first_pixel(int x, int y, char** command) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  // The last program's window may still show until the server has seen it go.
  const double settle = now_ms();
  while (pixel_is_red(display, x, y)) {
    if (now_ms() - settle > 5000) return 4;
    usleep(1000);
  }
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  while (!pixel_is_red(display, x, y)) {
    if (now_ms() - start > 20000) return 3;
    usleep(500);
  }
  printf("%.1f %d\n", now_ms() - start, pid);
  return 0;
}

int commit_latency(int x, int y, const char* dir) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int watch = inotify_init();
  inotify_add_watch(watch, dir, IN_MOVED_TO | IN_CLOSE_WRITE);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  const double released = now_ms();
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(watch, buffer, sizeof buffer);
    if (n <= 0) return 3;
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0 && strcmp(event->name, "tavrix.dat") == 0) {
        printf("%.2f\n", now_ms() - released);
        return 0;
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && strcmp(argv[1], "first-pixel") == 0 && strcmp(argv[4], "--") == 0)
    return first_pixel(atoi(argv[2]), atoi(argv[3]), argv + 5);
  if (argc == 5 && strcmp(argv[1], "commit") == 0) return commit_latency(atoi(argv[2]), atoi(argv[3]), argv[4]);
  fprintf(stderr, "usage: probe first-pixel X Y -- PROGRAM ARGS... | probe commit X Y DIR\n");
  return 2;
}
