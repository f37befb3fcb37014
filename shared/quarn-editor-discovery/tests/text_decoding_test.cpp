#include "quarn_editor_discovery/text_decoding.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using quarn_editor_discovery::decode_text;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(DecodeText, EachMarkSelectsItsDecoding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"{}", "{}"},
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"\xFF\xFE{\x00}\x00"s, "{}"},
      {"\xFE\xFF\x00{\x00}"s, "{}"},
      {"\xFF\xFE\x00\x00{\x00\x00\x00\xE9\x00\x00\x00"s, "{\xC3\xA9"},
      {"\x00\x00\xFE\xFF\x00\x01\xF6\x00"s, "\xF0\x9F\x98\x80"},
      // A pair of surrogates in UTF-16 is one character above U+FFFF.
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      // Only the first mark is taken off; the caller decides about a second.
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(DecodeText, WhatCannotBeReadBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\xFF\xFE"s, ""},
      {"\xFF\xFE\x00\x00"s, ""},
      {"\xFF\xFE\x41"s, kFffd},
      {"\xFF\xFE\x41\x00\x42"s, "A" + kFffd},
      // A high surrogate followed by a unit that is not a low one: the unit is read on its own.
      {"\xFF\xFE\x3D\xD8\x41\x00"s, kFffd + "A"},
      {"\xFF\xFE\x00\xDE\x41\x00"s, kFffd + "A"},
      {"\xFF\xFE\x3D\xD8"s, kFffd},
      {"\xFF\xFE\x00\x00\x00\xD8\x00\x00\x00\x00\x11\x00"s, kFffd + kFffd},
      {"\xFF\xFE\x00\x00\x41\x00\x00\x00\x42"s, "A" + kFffd},
      {"ab\xC3(c\xE2\x82", "ab" + kFffd + "(c" + kFffd},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
