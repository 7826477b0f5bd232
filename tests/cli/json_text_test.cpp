// The JSON writer: every byte sequence becomes a valid JSON string, and no
// number becomes inf or nan.
#include "json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JsonString, EscapesWhatJsonMustAndReadsStrayBytesAsLatin1) {
  const struct {
    std::string text, json;
  } rows[] = {
      {"plain /etc/tavrix", "\"plain /etc/tavrix\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"two\nlines\ttab", "\"two\\nlines\\ttab\""},
      {std::string("nul\0one\x01", 8), "\"nul\\u0000one\\u0001\""},
      {"del\x7f", "\"del\\u007f\""},
      {"\xe9"
       "cran",
       "\"\\u00e9cran\""},
      {"\xc3\xa9"
       "cran",
       "\"\xc3\xa9"
       "cran\""},
      {"\xe2\x82\xac \xf0\x9f\x91\x86", "\"\xe2\x82\xac \xf0\x9f\x91\x86\""},
      // No overlong forms, surrogates, code points beyond U+10FFFF or cut sequences.
      {"\xc0\x80", "\"\\u00c0\\u0080\""},
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      {"\xf5\x80", "\"\\u00f5\\u0080\""},
      {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},
  };
  for (const auto& row : rows) EXPECT_EQ(json_string(row.text), row.json) << row.text;
}

TEST(JsonNumber, NotFiniteIsNull) {
  EXPECT_EQ(json_fixed(2.5, 2), "2.50");
  EXPECT_EQ(json_general(10, 6), "10");
  EXPECT_EQ(json_fixed(-0.004, 2), "-0.00");
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(json_fixed(v, 2), "null");
    EXPECT_EQ(json_general(v, 9), "null");
  }
}

}  // namespace
