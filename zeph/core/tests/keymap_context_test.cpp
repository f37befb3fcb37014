#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeph/keymap.hpp"

namespace zeph::keymap {
namespace {

// The tree's shape as nested calls, so a table can show what bound to what.
std::string shape(const ContextPredicate& predicate) {
  using namespace predicate;
  return std::visit(
      [](const auto& node) -> std::string {
        using K = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<K, Identifier>) {
          return node.name.str();
        } else if constexpr (std::is_same_v<K, Equal>) {
          return "eq(" + node.key.str() + ", " + node.value.str() + ")";
        } else if constexpr (std::is_same_v<K, NotEqual>) {
          return "ne(" + node.key.str() + ", " + node.value.str() + ")";
        } else if constexpr (std::is_same_v<K, Descendant>) {
          return "desc(" + shape(*node.parent) + ", " + shape(*node.child) + ")";
        } else if constexpr (std::is_same_v<K, Not>) {
          return "not(" + shape(*node.operand) + ")";
        } else if constexpr (std::is_same_v<K, And>) {
          return "and(" + shape(*node.left) + ", " + shape(*node.right) + ")";
        } else {
          return "or(" + shape(*node.left) + ", " + shape(*node.right) + ")";
        }
      },
      predicate.kind);
}

KeyContext context(std::string_view text) {
  KeyContext parsed;
  KeyContext::parse(text, parsed);
  return parsed;
}

TEST(ContextPredicateParse, OperatorsBindByPrecedenceAndAssociateLeft) {
  struct Case {
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"a && b || c", "or(and(a, b), c)"},
      {"a || b && c", "or(a, and(b, c))"},
      {"a > b || c", "desc(a, or(b, c))"},
      {"a > b > c", "desc(desc(a, b), c)"},
      {"a && b && c", "and(and(a, b), c)"},
      {"!a && b", "and(not(a), b)"},
      {"!(a && b)", "not(and(a, b))"},
      {"mode == full || x != y", "or(eq(mode, full), ne(x, y))"},
      {"a>b", "a>b"},
      {"  Workspace > Editor", "desc(Workspace, Editor)"},
      {"~ && ?", "and(~, ?)"},
      {"é-1_x", "é-1_x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ContextPredicate::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(shape(**parsed), c.tree);
  }
}

TEST(ContextPredicateParse, ReportsEachErrorWithItsText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "unexpected end"},
      {"a &&", "unexpected end"},
      {"!", "unexpected end"},
      {"(a", "expected a ')'"},
      {"(a b", "expected a ')'"},
      {"!a == b", "operands of == must be identifiers"},
      {"a != !b", "operands of != must be identifiers"},
      {"a b", "unexpected character ''b''"},
      {"$", "unexpected character ''$''"},
      {"a && '", "unexpected character ''\\'''"},
      {"a \\", "unexpected character ''\\\\''"},
      {"\x01", "unexpected character ''\\u{1}''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ContextPredicate::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << shape(**parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ContextPredicateEval, HoldsAtTheDepthsOfAContextStack) {
  struct Case {
    const char* predicate;
    std::vector<const char*> stack;  // root first
    std::vector<bool> at_depth;      // depth 1, 2, ...
  };
  const Case cases[] = {
      {"mode == full", {"mode=full"}, {true}},
      {"mode == full", {"mode"}, {false}},
      {"mode != full", {"other"}, {true}},
      {"mode != full", {"mode=full"}, {false}},
      {"mode != full", {"mode"}, {true}},
      {"!Editor", {"Workspace", "Pane"}, {true, true}},
      {"!Editor", {"Workspace", "Editor"}, {false, false}},
      {"Workspace > Editor", {"Workspace", "Pane", "Editor"}, {false, false, true}},
      {"Pane > Editor", {"Workspace", "Editor"}, {false, false}},
      {"Workspace", {"Workspace", "Pane"}, {true, false}},
      {"Workspace || Pane", {"Workspace", "Pane"}, {true, true}},
      {"Workspace && Pane", {"Workspace Pane", "Pane"}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    auto parsed = ContextPredicate::parse(c.predicate);
    ASSERT_TRUE(parsed.has_value());
    std::vector<KeyContext> stack;
    for (const char* text : c.stack) stack.push_back(context(text));
    EXPECT_FALSE((*parsed)->eval({}, stack)) << "depth 0";
    for (std::size_t depth = 1; depth <= stack.size(); ++depth) {
      EXPECT_EQ((*parsed)->eval(std::span(stack).first(depth), stack), c.at_depth[depth - 1]) << "depth " << depth;
    }
  }
}

TEST(KeyContextParse, ReadsIdentifiersAndPairsAndKeepsTheFirstOfAKey) {
  struct Case {
    const char* text;
    std::vector<KeyContextEntry> entries;
  };
  const Case cases[] = {
      {"Editor mode=full", {{"Editor", std::nullopt}, {"mode", "full"}}},
      {"a a=1", {{"a", std::nullopt}}},
      {"a=", {{"a", ""}}},
      {"a = 1 b", {{"a", "1"}, {"b", std::nullopt}}},
      {"", {}},
      {"x ! y", {{"x", std::nullopt}, {"y", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(context(c.text).entries, c.entries);
  }
}

}  // namespace
}  // namespace zeph::keymap
