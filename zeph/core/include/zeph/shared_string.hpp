#pragma once

// An immutable text that is cheap to copy: up to 23 bytes are held in the
// value itself, a text that lives for the whole run is pointed at, and a
// longer text is one shared allocation with an atomic count. Two texts are
// equal when their bytes are, whatever their forms.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zeph {

class SharedString {
 public:
  static constexpr std::size_t kInlineCapacity = 23;

  SharedString() noexcept { inline_.length = 0; }
  // Copies the text: inline when it fits, else into a shared allocation.
  SharedString(std::string_view text);  // NOLINT: implicit on purpose, texts convert freely
  SharedString(const char* text) : SharedString(std::string_view(text)) {}  // NOLINT
  SharedString(const std::string& text) : SharedString(std::string_view(text)) {}  // NOLINT
  // A text that outlives every use (a literal): not copied.
  static SharedString from_static(std::string_view text) noexcept;

  SharedString(const SharedString& other) noexcept;
  SharedString(SharedString&& other) noexcept;
  SharedString& operator=(const SharedString& other) noexcept;
  SharedString& operator=(SharedString&& other) noexcept;
  ~SharedString() { release(); }

  std::string_view view() const noexcept;
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }

  enum class Form : std::uint8_t { Inline, Static, Shared };
  Form form() const noexcept;

  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    const std::string_view x = a.view();
    const std::string_view y = b.view();
    return x.size() == y.size() && (x.data() == y.data() || std::memcmp(x.data(), y.data(), x.size()) == 0);
  }
  friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedString& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  static constexpr std::uint8_t kStaticMarker = 24;
  static constexpr std::uint8_t kSharedMarker = 25;
  struct Heap {
    std::atomic<std::uint32_t> count;
    std::uint32_t length;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };
  struct Inline {
    std::uint8_t length;
    char bytes[kInlineCapacity];
  };
  struct Pointed {
    std::uint8_t marker;
    std::uint8_t padding[7];
    const char* data;
    std::size_t length;
  };
  struct Shared {
    std::uint8_t marker;
    std::uint8_t padding[7];
    Heap* heap;
    std::size_t unused;
  };
  void release() noexcept;
  void copy_from(const SharedString& other) noexcept;

  union {
    Inline inline_;
    Pointed static_;
    Shared shared_;
  };
};

static_assert(sizeof(SharedString) == 24);

}  // namespace zeph

template <>
struct std::hash<zeph::SharedString> {
  std::size_t operator()(const zeph::SharedString& s) const noexcept { return std::hash<std::string_view>{}(s.view()); }
};
