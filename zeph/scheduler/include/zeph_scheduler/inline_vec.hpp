#pragma once

// A vector of at most N values stored inside the object itself, with an 8-bit
// length. It never allocates and never grows: pushing past N is a programming
// error that stops the program. The values need not be default-constructible;
// only the slots in use hold live objects.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "foundation/panic.hpp"

namespace zeph {

template <class T, std::size_t N>
class InlineVec {
  static_assert(N > 0 && N <= 255, "an inline vector keeps its length in 8 bits");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVec() = default;
  InlineVec(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }
  InlineVec(const InlineVec& other) {
    for (const T& value : other) push_back(value);
  }
  InlineVec(InlineVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    for (T& value : other) push_back(std::move(value));
    other.clear();
  }
  InlineVec& operator=(const InlineVec& other) {
    if (this != &other) {
      clear();
      for (const T& value : other) push_back(value);
    }
    return *this;
  }
  InlineVec& operator=(InlineVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      clear();
      for (T& value : other) push_back(std::move(value));
      other.clear();
    }
    return *this;
  }
  ~InlineVec() { clear(); }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool full() const { return length_ == N; }

  T* data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T* begin() { return data(); }
  T* end() { return data() + length_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + length_; }

  T& operator[](std::size_t index) { return data()[checked(index)]; }
  const T& operator[](std::size_t index) const { return data()[checked(index)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[length_ - 1u]; }
  const T& back() const { return (*this)[length_ - 1u]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (length_ == N) overflow();
    T* slot = std::construct_at(data() + length_, std::forward<Args>(args)...);
    ++length_;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  // Inserts before `index` (at most size()), shifting the later values up.
  void insert(std::size_t index, T value) {
    if (index > length_) out_of_range(index);
    emplace_back(std::move(value));
    for (std::size_t i = length_ - 1u; i > index; --i) std::swap(data()[i], data()[i - 1u]);
  }

  T pop_back() {
    if (length_ == 0) out_of_range(0);
    T value = std::move(data()[length_ - 1u]);
    std::destroy_at(data() + length_ - 1u);
    --length_;
    return value;
  }

  // Drops every value from `length` on.
  void truncate(std::size_t length) {
    while (length_ > length) {
      std::destroy_at(data() + length_ - 1u);
      --length_;
    }
  }
  void clear() { truncate(0); }

  // Removes the first `count` values, shifting the rest down.
  void drain_front(std::size_t count) {
    if (count > length_) out_of_range(count);
    std::size_t kept = length_ - count;
    for (std::size_t i = 0; i < kept; ++i) data()[i] = std::move(data()[i + count]);
    truncate(kept);
  }

  friend bool operator==(const InlineVec& a, const InlineVec& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  std::size_t checked(std::size_t index) const {
    if (index >= length_) out_of_range(index);
    return index;
  }
  [[noreturn]] static void overflow() { foundation::fatal("item should fit into fixed size ArrayVec"); }
  [[noreturn]] void out_of_range(std::size_t index) const {
    foundation::fatal("index out of bounds: the len is " + std::to_string(length_) + " but the index is " +
                      std::to_string(index));
  }

  alignas(T) std::byte storage_[sizeof(T) * N];
  std::uint8_t length_ = 0;
};

}  // namespace zeph
