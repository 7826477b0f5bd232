// The one JSON writer of the programs' --json answers: strings that are valid
// UTF-8 JSON whatever bytes a path or a name holds, and numbers that are
// never "inf" or "nan" and never follow the locale.
#pragma once

#include <cstddef>
#include <string>

// The length of the UTF-8 sequence at text[i], or 0 when it is not one (no
// overlong forms, no surrogates, nothing beyond U+10FFFF).
size_t utf8_length(const std::string& text, size_t i);

// A JSON string, quotes included: '"', '\\' and the control characters
// escaped, UTF-8 sequences kept, and each byte that is part of none (a name
// from a Latin-1 file, say) taken as the Latin-1 character of that value,
// so 0xe9 becomes "\u00e9".
std::string json_string(const std::string& text);

// A JSON number with `decimals` digits after the point ("%.*f" in the C
// locale), or null for a value that is not finite.
std::string json_fixed(double value, int decimals);

// The same with `digits` significant digits ("%.*g").
std::string json_general(double value, int digits);
