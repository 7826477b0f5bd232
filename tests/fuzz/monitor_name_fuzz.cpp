// Fuzzes the touch-monitor name lookup, and the doctor's near misses, through
// one configuration source at a time (KIVO_FUZZ_SOURCE picks it): the input is
// that file's whole content.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "monitor_name.h"

namespace {

struct Source {
  const char* path;       // below the private root
  const char* forbidden;  // bytes a name from this source cannot hold
};

#if KIVO_FUZZ_SOURCE == 1
constexpr Source source = {"/usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi", "<"};
#elif KIVO_FUZZ_SOURCE == 2
constexpr Source source = {"/etc/X11/xorg.conf.d/99-input-tavrix.conf", "\""};
#elif KIVO_FUZZ_SOURCE == 3
constexpr Source source = {"/etc/X11/xorg.conf", " \"\n"};
#else
#error "KIVO_FUZZ_SOURCE must be 1 (HAL policy), 2 (input snippet) or 3 (xorg.conf)"
#endif

std::string config_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_monitor_config_root_for_testing(fuzz::private_root());
  config_path = fuzz::private_root() + source.path;
  FUZZ_CHECK(make_dirs(config_path.substr(0, config_path.rfind('/'))));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(write_file(config_path, std::string(reinterpret_cast<const char*>(data), size)));
  // Exactly the caller's 32 cleared bytes, so any write past them is an overflow.
  std::unique_ptr<char[]> name(new char[kMonitorNameSize]());
  const int result = find_touch_monitor_name(name.get());

  // The doctor's reader of the same file: what it names is a piece of the file.
  for (const MonitorNearMiss& miss : find_monitor_near_misses()) {
    FUZZ_CHECK(miss.path == config_path);
    FUZZ_CHECK(miss.line >= 1);
    FUZZ_CHECK(miss.name.empty() || memmem(data, size, miss.name.data(), miss.name.size()) != nullptr);
  }

  // Read on its own, the one source yields what the lookup took.
  const std::vector<MonitorNameSource> sources = find_monitor_names_of_every_source();
  FUZZ_CHECK(sources.size() == static_cast<size_t>(result));
  FUZZ_CHECK(sources.empty() || sources.front().name == name.get());

  const void* terminator = memchr(name.get(), '\0', kMonitorNameSize);
  FUZZ_CHECK(terminator != nullptr);
  const std::string found(name.get());
  FUZZ_CHECK(result == 0 || result == 1);
  if (result == 0) {
    FUZZ_CHECK(found == "CRT1");
    return 0;
  }
  FUZZ_CHECK(!found.empty());
  FUZZ_CHECK(found.find_first_of(source.forbidden) == std::string::npos);
  // A name is always a piece of the file that was read.
  FUZZ_CHECK(memmem(data, size, found.data(), found.size()) != nullptr);
  return 0;
}
