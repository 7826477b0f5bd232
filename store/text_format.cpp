// printf into a std::string through vasprintf, so no length is guessed.
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char* text = nullptr;
  const int n = vasprintf(&text, pattern, args);
  va_end(args);
  if (n < 0) return "";
  std::string result(text, static_cast<size_t>(n));
  free(text);
  return result;
}
