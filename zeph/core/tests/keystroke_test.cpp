#include <gtest/gtest.h>

#include "zeph/platform/keystroke.hpp"

namespace zeph::platform {
namespace {

Modifiers mods(const char* held) {
  Modifiers m;
  for (const char* c = held; *c; ++c) {
    switch (*c) {
      case 'c': m.control = true; break;
      case 'a': m.alt = true; break;
      case 's': m.shift = true; break;
      case 'p': m.platform = true; break;
      case 'f': m.function = true; break;
    }
  }
  return m;
}

TEST(KeystrokeParse, ParsesKeysModifiersAndTypedText) {
  struct Case {
    const char* text;
    const char* key;
    const char* held;  // c control, a alt, s shift, p platform, f function
    std::optional<std::string> typed;
  };
  const Case cases[] = {
      {"ctrl-shift-k", "k", "cs", std::nullopt},
      {"CTRL-Shift-K", "k", "cs", std::nullopt},
      {"A", "a", "s", std::nullopt},
      {"Escape", "escape", "", std::nullopt},
      {"shift", "shift", "", std::nullopt},
      {"ctrl-shift", "shift", "c", std::nullopt},
      {"fn", "function", "", std::nullopt},
      {"-", "-", "", std::nullopt},
      {"ctrl--", "-", "c", std::nullopt},
      {"ctrl-", "", "c", std::nullopt},
      {"->x", "", "", "x"},
      {"a-", "-", "", std::nullopt},
      {"ctrl-a->å", "a", "c", "å"},
      {"alt-A->a", "A", "a", "a"},
      {"", "", "", std::nullopt},
      {"secondary-,", ",", "c", std::nullopt},
      {"super-cmd-win-alt-fn-q", "q", "paf", std::nullopt},
      {"ctrl-alt", "control", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Keystroke::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->modifiers, mods(c.held));
    EXPECT_EQ(parsed->typed_text, c.typed);
  }
}

TEST(KeystrokeParse, RejectsAKeyNameThatIsNotLastAndKeepsTheWholeText) {
  for (const char* text : {"a-b", "ctrl-a-b", "k->"}) {
    SCOPED_TRACE(text);
    auto parsed = Keystroke::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().keystroke, text);
  }
}

TEST(KeystrokeParse, SequencesSplitAtWhiteSpaceRunsAndStopAtTheFirstError) {
  auto two = Keystroke::parse_sequence("ctrl-k ctrl-s");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].key, "k");
  EXPECT_EQ((*two)[1].key, "s");
  auto spaced = Keystroke::parse_sequence("  ctrl-k \t\u3000 ctrl-s ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(*spaced, *two);
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto none = Keystroke::parse_sequence(blank);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
  auto bad = Keystroke::parse_sequence("ctrl-k a-b c-d");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().keystroke, "a-b");
}

TEST(KeystrokeMatch, TypedTextMatchesBindingsWithoutAltShiftOrFunction) {
  Keystroke question{"/", "?", mods("s")};
  Keystroke plain_ctrl_a{"a", std::nullopt, mods("c")};
  struct Case {
    const Keystroke* typed;
    const char* binding;
    bool fires;
  };
  const Case cases[] = {
      {&question, "?", true},          {&question, "shift-/", true},      {&question, "alt-?", false},
      {&question, "ctrl-?", false},    {&plain_ctrl_a, "ctrl-a", true},  {&plain_ctrl_a, "a", false},
      {&plain_ctrl_a, "ctrl-shift-a", false}, {&plain_ctrl_a, "ctrl-A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding);
    auto binding = Keystroke::parse(c.binding);
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(Keystroke::matches(*c.typed, *binding), c.fires);
  }
}

}  // namespace
}  // namespace zeph::platform
