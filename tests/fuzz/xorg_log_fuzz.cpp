// Fuzzes the scan of the X server's log, a file of any content: every device
// it reports lies on a line of the text that names it, and a binding line
// added at the end is found there.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xorg_log.h"

namespace {

std::string line_at(const std::string& text, int number) {
  size_t start = 0;
  for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

void check_devices(const std::string& text, const std::vector<LogDevice>& devices, int lines) {
  for (const LogDevice& d : devices) {
    FUZZ_CHECK(d.line >= 1 && d.line <= lines);
    FUZZ_CHECK(d.device.find('\n') == std::string::npos);
    FUZZ_CHECK(line_at(text, d.line).find(d.device) != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() != '\n') text += '\n';
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));

  const XorgLogScan scan = scan_xorg_log(text, "tavrix");
  check_devices(text, scan.bound, lines);
  check_devices(text, scan.failed, lines);
  FUZZ_CHECK(scan.no_module_line >= 0 && scan.no_module_line <= lines);

  const XorgLogScan more =
      scan_xorg_log(text + "(II) Using input driver 'tavrix' for 'Fuzz Touch'\n", "tavrix");
  FUZZ_CHECK(more.bound.size() == scan.bound.size() + 1);
  FUZZ_CHECK(more.bound.back().device == "Fuzz Touch" && more.bound.back().line == lines + 1);
  return 0;
}
