#include "quarn_store/case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn_store {
namespace {

// Cases where a one-character mapping, ASCII folding or a tailored locale
// would give a different answer.
TEST(LowercaseFull, AppliesTheFullUntailoredMapping) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Hello World 42/_-.", "hello world 42/_-."},
      // Dotted capital I becomes two characters: i and a combining dot above.
      {"\xC4\xB0", "i\xCC\x87"},
      {"\xC4\xB0X", "i\xCC\x87x"},
      // Plain I stays i: no Turkish dotless i.
      {"I", "i"},
      // A capital sigma ending a word becomes the final sigma, inside a word the medial one.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF"},
      // A sigma on its own is not the end of a word.
      {"\xCE\xA3", "\xCF\x83"},
      // Capital sharp s.
      {"STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},
      // Latin-1 and a character outside the basic plane (Deseret).
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_full(c.in), c.out) << c.in;
}

// Invalid bytes are kept as they are and the valid text around them is still
// lower-cased, so nothing is lost.
TEST(LowercaseFull, CopiesInvalidBytesThrough) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"A\xFF" "B", "a\xFF" "b"},
      {"\xC3", "\xC3"},
      {"X\xE2\x82", "x\xE2\x82"},
      {"\xED\xA0\x80Q", "\xED\xA0\x80q"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_full(c.in), c.out);
}

// Texts that grow when lower-cased past the first buffer guess.
TEST(LowercaseFull, GrowsPastItsFirstGuess) {
  std::string in;
  std::string out;
  for (int i = 0; i < 1000; ++i) {
    in += "\xC8\xBA";            // U+023A (2 bytes) lower-cases to U+2C65 (3 bytes)
    out += "\xE2\xB1\xA5";
  }
  EXPECT_EQ(lowercase_full(in), out);
}

}  // namespace
}  // namespace quarn_store
