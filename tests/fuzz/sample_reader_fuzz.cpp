// Fuzzes the driver's sample file: the input is the whole content of CalibData,
// checked against the same three conversions done by the C library.
#include <glib.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tavrix_files.h"
#include "touch.h"

namespace {

std::string sample_path;
int diagnostics = 0;

void count_diagnostic(const gchar* text) {
  FUZZ_CHECK(
      std::string(text) ==
      "[Kivo] In file Kivo, function read_tavrix_data: error or return less than expected data\n");
  ++diagnostics;
}

enum class Read { number, end, not_a_number, out_of_range };

// One decimal conversion through strtoll, with scanf's way of failing: a
// byte that cannot start a number (a NUL included) stays unread, so every
// later read fails at it too, while a sign without digits is consumed.
struct Reference {
  const std::string& text;
  size_t at = 0;
  int ends = 0;

  Read next(int32_t* value) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at == text.size()) {
      ++ends;
      return Read::end;
    }
    const char* start = text.c_str() + at;
    char* stop = nullptr;
    errno = 0;
    const long long number = text[at] == '\0' ? 0 : strtoll(start, &stop, 10);
    if (text[at] == '\0' || stop == start) {
      if (text[at] == '+' || text[at] == '-') ++at;
      return Read::not_a_number;
    }
    at += static_cast<size_t>(stop - start);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return Read::out_of_range;
    *value = static_cast<int32_t>(number);
    return Read::number;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrix::set_file_root_for_testing(fuzz::private_root());
  sample_path = tavrix::system_path(tavrix::kCalibData);
  FUZZ_CHECK(make_dirs(tavrix::system_path(tavrix::kDirectory)));
  g_set_print_handler(count_diagnostic);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(write_file(sample_path, std::string(reinterpret_cast<const char*>(data), size)));
  diagnostics = 0;
  const tavrix::SampleRead sample = read_touch_sample();

  const std::string text(reinterpret_cast<const char*>(data), size);
  Reference reference{text};
  int32_t raw_x = 0, raw_y = 0, aux = 0;
  const bool have_x = reference.next(&raw_x) == Read::number;
  const bool have_y = reference.next(&raw_y) == Read::number;
  const bool have_aux = reference.next(&aux) == Read::number;
  const bool valid = have_x && have_y && raw_x > 0 && raw_y > 0;

  FUZZ_CHECK(sample.valid == valid);
  FUZZ_CHECK(!valid || (sample.x == raw_x && sample.y == raw_y));
  FUZZ_CHECK(sample.has_aux == have_aux);
  FUZZ_CHECK(!have_aux || sample.aux == aux);
  FUZZ_CHECK(diagnostics == reference.ends);
  return 0;
}
