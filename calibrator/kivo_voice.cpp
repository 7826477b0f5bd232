// Kivo's tag and the lines that begin with it.
#include "kivo_voice.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tavrix_files.h"
#include "text_format.h"

// Puts one tag before printf-style text and sends it to standard error, standard output or back to
// the caller. Three of the functions share tagged, which builds a string on the heap;
// say_without_stdio formats into a stack buffer instead.
const char kKivoTag[] = "[Kivo] ";

namespace {

std::string tagged(const char* format, va_list args) { return kKivoTag + vformat(format, args); }

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = tagged(format, args);
  va_end(args);
  fputs(line.c_str(), stderr);  // one write, as one fprintf to the unbuffered stream made
}

void say_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = tagged(format, args);
  va_end(args);
  // Passed as an argument, so a percent sign in the finished line is not read as a format.
  g_print("%s", line.c_str());
}

std::string kivo_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = tagged(format, args);
  va_end(args);
  return line;
}

void say_without_stdio(const char* format, ...) {
  char line[192];
  const size_t tag = strlen(kKivoTag);
  memcpy(line, kKivoTag, tag);
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line + tag, sizeof line - tag, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the untruncated length: 300 bytes after the 7-byte tag make 307, capped to
  // 191.
  const size_t size = std::min(tag + static_cast<size_t>(length), sizeof line - 1);
  if (!tavrix::write_all(STDERR_FILENO, line, size)) {
    // nowhere left to say it
  }
}
