// printf into a std::string, for the messages of every program: txdat's
// doctor words its findings with it, kivo-verify its translated sentences.
#pragma once

#include <cstdarg>
#include <string>

// What printf would print for the pattern and arguments; "" when it cannot allocate.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// The same for arguments a caller of its own took as a va_list.
std::string vformat(const char* pattern, va_list args) __attribute__((format(printf, 1, 0)));
