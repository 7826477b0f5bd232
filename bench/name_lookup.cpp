// Times the touch-monitor name lookup over configuration files of a given
// size (bench/run.sh builds it; not a test). Prints milliseconds per lookup.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "monitor_name.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: name_lookup ROOT RUNS  (ROOT holds etc/X11/xorg.conf and the other sources)\n");
    return 2;
  }
  set_monitor_config_root_for_testing(argv[1]);
  const int runs = atoi(argv[2]);
  char name[kMonitorNameSize];
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    find_touch_monitor_name(name);
    const auto end = std::chrono::steady_clock::now();
    printf("%.3f %s\n", std::chrono::duration<double, std::milli>(end - start).count(), name);
  }
  return 0;
}
