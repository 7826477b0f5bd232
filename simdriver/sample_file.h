// The simulated driver's side of CalibData: each sample replaces the file in
// one step, so a reader sees the old sample or the new one, never a mix.
#pragma once

#include <cstdint>
#include <string>

// Writes "x y aux\n" to a temporary file beside `path` and renames it over
// `path` (mode 0644). On failure nothing is left behind and `why` names the
// file and the reason.
bool write_sample(const std::string& path, int32_t x, int32_t y, int32_t aux, std::string* why);

// Creates the directory that holds `path` (mode 0775, one level, as the
// driver side does) when it is missing.
bool ensure_sample_directory(const std::string& path, std::string* why);
