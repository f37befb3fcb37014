#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// Texts with "{}" placeholders (and "{:x}", "{:04x}" for hexadecimal), for
// the error and log texts of the GPU layer; the compiler's library has no
// std::format yet.
namespace zeph::gpu {

class FormatArg {
 public:
  FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::Text), text_(text) {}
  template <typename T>
    requires std::is_integral_v<T>
  FormatArg(T value)
      : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
        signed_(static_cast<std::int64_t>(value)),
        unsigned_(static_cast<std::uint64_t>(value)) {}
  template <typename T>
    requires std::is_enum_v<T>
  FormatArg(T value) : FormatArg(static_cast<std::underlying_type_t<T>>(value)) {}
  FormatArg(double value) : kind_(Kind::Real), real_(value) {}
  // Appends the value as `spec` (the text after ':' in the placeholder) asks.
  void append(std::string& out, std::string_view spec) const;

 private:
  enum class Kind { Text, Signed, Unsigned, Real } kind_;
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double real_ = 0;
};

std::string format_text(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return format_text(pattern, {FormatArg(args)...});
}

}  // namespace zeph::gpu
