// Key context text and the context predicate language: parsing by precedence
// climbing and evaluation at a depth of a context stack.

#include <unicode/uchar.h>

#include <cstdio>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "zeph/keymap.hpp"

namespace zeph::keymap {

namespace {

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return foundation::is_ascii_alnum(static_cast<char>(c));
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_context_word_char(char32_t c) { return is_alphanumeric(c) || c == U'_' || c == U'-'; }

bool is_identifier_char(char32_t c) {
  return is_alphanumeric(c) || c == U'"' || c == U'-' || c == U'<' || c == U'>' || c == U'?' || c == U'_' ||
         c == U'~';
}

std::string_view skip_space(std::string_view text) {
  while (std::size_t length = foundation::leading_unicode_space(text)) text.remove_prefix(length);
  return text;
}

// The longest start of `text` made of characters that `accept` takes.
template <class Accept>
std::size_t run_length(std::string_view text, Accept accept) {
  std::size_t at = 0;
  while (at < text.size()) {
    foundation::Utf8Char c = foundation::decode_utf8_at(text, at);
    if (!accept(c.code_point)) break;
    at += c.length;
  }
  return at;
}

// A character as the error texts quote it: in single quotes, with a quote,
// a backslash and non-printing characters escaped.
std::string quoted_char(std::string_view text) {
  foundation::Utf8Char c = foundation::decode_utf8_at(text, 0);
  std::string out = "'";
  switch (c.code_point) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\0': out += "\\0"; break;
    default:
      if (!u_isprint(static_cast<UChar32>(c.code_point))) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c.code_point));
        out += escaped;
      } else {
        foundation::append_utf8(out, c.code_point);
      }
  }
  out += "'";
  return out;
}

PredicateParseError unexpected_character(std::string_view text) {
  return PredicateParseError{"unexpected character '" + quoted_char(text) + "'"};
}

PredicatePtr make(auto kind) { return std::make_shared<const ContextPredicate>(ContextPredicate{std::move(kind)}); }

}  // namespace

void KeyContext::parse(std::string_view text, KeyContext& context) {
  auto add = [&](SharedString key, std::optional<SharedString> value) {
    if (!context.contains(key)) context.entries.push_back(KeyContextEntry{std::move(key), std::move(value)});
  };
  while (!text.empty()) {
    std::size_t word = run_length(text, is_context_word_char);
    SharedString key(text.substr(0, word));
    std::string_view rest = skip_space(text.substr(word));
    if (rest.starts_with('=')) {
      rest = skip_space(rest.substr(1));
      std::size_t value = run_length(rest, is_context_word_char);
      add(std::move(key), SharedString(rest.substr(0, value)));
      rest = skip_space(rest.substr(value));
    } else if (!key.empty()) {
      add(std::move(key), std::nullopt);
    } else if (rest.size() == text.size()) {
      // Neither a word, white space nor "=": skip the character so the scan
      // always moves on.
      rest.remove_prefix(foundation::decode_utf8_at(rest, 0).length);
    }
    text = rest;
  }
}

bool KeyContext::contains(std::string_view key) const { return get(key) != nullptr; }

const KeyContextEntry* KeyContext::get(std::string_view key) const {
  for (const KeyContextEntry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::expected<PredicatePtr, PredicateParseError> ContextPredicate::parse(std::string_view text) {
  auto parsed = parse_expr(skip_space(text), 0);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->second.empty()) return std::unexpected(unexpected_character(parsed->second));
  return std::move(parsed->first);
}

std::expected<std::pair<PredicatePtr, std::string_view>, PredicateParseError> ContextPredicate::parse_expr(
    std::string_view text, int min_precedence) {
  using namespace predicate;
  if (text.empty()) return std::unexpected(PredicateParseError{"unexpected end"});
  PredicatePtr term;
  std::string_view rest;
  char32_t first = foundation::decode_utf8_at(text, 0).code_point;
  if (first == U'!') {
    auto operand = parse_expr(skip_space(text.substr(1)), 5);
    if (!operand) return operand;
    term = make(Not{std::move(operand->first)});
    rest = operand->second;
  } else if (first == U'(') {
    auto inner = parse_expr(skip_space(text.substr(1)), 0);
    if (!inner) return inner;
    if (!inner->second.starts_with(')')) return std::unexpected(PredicateParseError{"expected a ')'"});
    term = std::move(inner->first);
    rest = skip_space(inner->second.substr(1));
  } else if (is_alphanumeric(first) || first == U'-' || first == U'_') {
    std::size_t length = run_length(text, is_identifier_char);
    term = make(Identifier{SharedString(text.substr(0, length))});
    rest = skip_space(text.substr(length));
  } else if (first == U'"' || first == U'<' || first == U'>' || first == U'?' || first == U'~') {
    term = make(Identifier{SharedString(text.substr(0, 1))});
    rest = skip_space(text.substr(1));
  } else {
    return std::unexpected(unexpected_character(text));
  }

  enum class Operator { Descendant, And, Or, Equal, NotEqual };
  while (!rest.empty()) {
    Operator op;
    int right_precedence;
    std::size_t length = 2;
    if (rest.starts_with('>') && min_precedence <= 1) {
      op = Operator::Descendant;
      right_precedence = 2;
      length = 1;
    } else if (rest.starts_with("&&") && min_precedence <= 3) {
      op = Operator::And;
      right_precedence = 4;
    } else if (rest.starts_with("||") && min_precedence <= 2) {
      op = Operator::Or;
      right_precedence = 3;
    } else if (rest.starts_with("==") && min_precedence <= 4) {
      op = Operator::Equal;
      right_precedence = 5;
    } else if (rest.starts_with("!=") && min_precedence <= 4) {
      op = Operator::NotEqual;
      right_precedence = 5;
    } else {
      break;
    }
    auto right = parse_expr(skip_space(rest.substr(length)), right_precedence);
    if (!right) return right;
    rest = right->second;
    PredicatePtr rhs = std::move(right->first);
    switch (op) {
      case Operator::Descendant:
        term = make(Descendant{std::move(term), std::move(rhs)});
        break;
      case Operator::And:
        term = make(And{std::move(term), std::move(rhs)});
        break;
      case Operator::Or:
        term = make(Or{std::move(term), std::move(rhs)});
        break;
      case Operator::Equal:
      case Operator::NotEqual: {
        const auto* left_name = std::get_if<Identifier>(&term->kind);
        const auto* right_name = std::get_if<Identifier>(&rhs->kind);
        if (!left_name || !right_name) {
          return std::unexpected(PredicateParseError{op == Operator::Equal ? "operands of == must be identifiers"
                                                                           : "operands of != must be identifiers"});
        }
        if (op == Operator::Equal) {
          term = make(Equal{left_name->name, right_name->name});
        } else {
          term = make(NotEqual{left_name->name, right_name->name});
        }
        break;
      }
    }
  }
  return std::pair{std::move(term), rest};
}

bool ContextPredicate::eval(std::span<const KeyContext> prefix, std::span<const KeyContext> all) const {
  using namespace predicate;
  std::size_t n = prefix.size();
  if (n == 0) return false;
  const KeyContext& innermost = prefix.back();
  return std::visit(
      [&](const auto& node) -> bool {
        using K = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<K, Identifier>) {
          return innermost.contains(node.name);
        } else if constexpr (std::is_same_v<K, Equal>) {
          const KeyContextEntry* entry = innermost.get(node.key);
          return entry && entry->value && *entry->value == node.value;
        } else if constexpr (std::is_same_v<K, NotEqual>) {
          const KeyContextEntry* entry = innermost.get(node.key);
          return !entry || !entry->value || !(*entry->value == node.value);
        } else if constexpr (std::is_same_v<K, Descendant>) {
          if (n == 1) return false;
          for (std::size_t j = 1; j < n; ++j) {
            if (node.parent->eval(prefix.first(j), all)) {
              auto below = prefix.subspan(j);
              return node.child->eval(below, below);
            }
          }
          return false;
        } else if constexpr (std::is_same_v<K, Not>) {
          for (std::size_t i = 1; i <= all.size(); ++i) {
            if (node.operand->eval(all.first(i), all)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<K, And>) {
          return node.left->eval(prefix, all) && node.right->eval(prefix, all);
        } else {
          return node.left->eval(prefix, all) || node.right->eval(prefix, all);
        }
      },
      kind);
}

}  // namespace zeph::keymap
