// JSON strings and numbers for every --json answer.
#include "json_text.h"

#include <locale.h>
#include <cmath>
#include <cstdio>

// Turns bytes and doubles into JSON text. json_string walks its input once and, from 0x80 up, asks
// utf8_length whether a whole sequence starts there: a sequence is copied, a stray byte goes
// through escaped. Both number writers answer null for what is not finite and otherwise print
// under a CNumbers guard, which lasts until they return.
size_t utf8_length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // Zero also covers ASCII and continuation bytes, so a caller handles bytes below 0x80 first.
  // 0xc0 and 0xc1 could begin only overlong forms.
  const size_t length = c < 0xc2 ? 0 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  }
  const unsigned char next = static_cast<unsigned char>(text[i + 1]);
  // The second byte decides: 0xed 0xa0 0x80 would be U+D800, a surrogate, and 0xe0 0x80 0x80 an
  // overlong form.
  if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
      (c == 0xf4 && next > 0x8f))
    return 0;
  return length;
}

namespace {

std::string escaped(unsigned char c) {
  char text[8];
  snprintf(text, sizeof text, "\\u%04x", c);
  return text;
}

// printf in the C locale while it lives, whatever the program set: JSON's point is '.'.
struct CNumbers {
  locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  locale_t previous = c_locale != static_cast<locale_t>(0) ? uselocale(c_locale) : static_cast<locale_t>(0);
  ~CNumbers() {
    if (c_locale == static_cast<locale_t>(0)) return;
    // The old locale goes back first, because freeing one still in use is undefined.
    uselocale(previous);
    freelocale(c_locale);
  }
};

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += escaped(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = utf8_length(text, i)) {
      out += text.substr(i, length);
      // The loop's own ++i steps over the last byte.
      i += length - 1;
    } else {
      out += escaped(c);
    }
  }
  return out + "\"";
}

std::string json_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  const CNumbers c_numbers;
  char text[512];  // %f of the largest double has 309 digits before the point
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string json_general(double value, int digits) {
  if (!std::isfinite(value)) return "null";
  const CNumbers c_numbers;
  char text[64];
  snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}
