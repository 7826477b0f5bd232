// Kivo's voice: each console line of Kivo's own begins with its tag, which
// only this file writes. Code of Kivo's prints through these; library code
// shared with other programs takes the tag from its caller.
#pragma once

#include <string>

// What begins each line of Kivo's own, the space included.
extern const char kKivoTag[];

// say or say_out, for a line that goes where the caller says.
typedef void (*Say)(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line on standard error, after the tag: `format` and its arguments as
// printf takes them, the line end included.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line on standard output, after the tag, through g_print as the rest of
// Kivo's standard output.
void say_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line, tag and all, as text: for one that is written later, such as
// the stop signal's, made before its handler may run.
std::string kivo_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line on standard error without stdio or the heap, cut to 191 bytes: for
// the start, before the limits are lifted, where stderr's unbuffered stream
// alone takes 8 KiB of stack.
void say_without_stdio(const char* format, ...) __attribute__((format(printf, 1, 2)));
