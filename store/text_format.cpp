// printf into a std::string through vasprintf, so no length is guessed.
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string result = vformat(pattern, args);
  va_end(args);
  return result;
}

std::string vformat(const char* pattern, va_list args) {
  char* text = nullptr;
  const int n = vasprintf(&text, pattern, args);
  if (n < 0) return "";
  std::string result(text, static_cast<size_t>(n));
  free(text);
  return result;
}
