#pragma once

// A vector that keeps its first N values inside the object and moves them to
// the heap only when more arrive. Paths, focus chains and keystroke lists are
// nearly always short, so the common case allocates nothing.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "foundation/panic.hpp"

namespace zeph {

template <class T, std::size_t N>
class SmallVec {
  static_assert(N > 0, "a small vector keeps at least one value inline");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() = default;
  SmallVec(std::initializer_list<T> values) {
    reserve(values.size());
    for (const T& value : values) push_back(value);
  }
  template <class It>
  SmallVec(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  SmallVec(const SmallVec& other) {
    reserve(other.size_);
    for (const T& value : other) push_back(value);
  }
  SmallVec(SmallVec&& other) noexcept { take(std::move(other)); }
  SmallVec& operator=(const SmallVec& other) {
    if (this != &other) {
      clear();
      reserve(other.size_);
      for (const T& value : other) push_back(value);
    }
    return *this;
  }
  SmallVec& operator=(SmallVec&& other) noexcept {
    if (this != &other) {
      release();
      take(std::move(other));
    }
    return *this;
  }
  ~SmallVec() { release(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // True once the values moved to the heap.
  bool spilled() const { return heap_ != nullptr; }

  T* data() { return heap_ ? heap_ : inline_data(); }
  const T* data() const { return heap_ ? heap_ : inline_data(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  T& operator[](std::size_t index) { return data()[checked(index)]; }
  const T& operator[](std::size_t index) const { return data()[checked(index)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1u]; }
  const T& back() const { return (*this)[size_ - 1u]; }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    std::size_t grown = std::max(wanted, capacity_ * 2);
    T* fresh = std::allocator<T>().allocate(grown);
    T* old = data();
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(fresh + i, std::move(old[i]));
      std::destroy_at(old + i);
    }
    if (heap_) std::allocator<T>().deallocate(heap_, capacity_);
    heap_ = fresh;
    capacity_ = grown;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // The arguments may refer into this vector: build the value first.
      T value(std::forward<Args>(args)...);
      reserve(size_ + 1u);
      T* slot = std::construct_at(data() + size_, std::move(value));
      ++size_;
      return *slot;
    }
    T* slot = std::construct_at(data() + size_, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  void insert(std::size_t index, T value) {
    if (index > size_) out_of_range(index);
    emplace_back(std::move(value));
    for (std::size_t i = size_ - 1u; i > index; --i) std::swap(data()[i], data()[i - 1u]);
  }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  T pop_back() {
    if (size_ == 0) out_of_range(0);
    T value = std::move(data()[size_ - 1u]);
    std::destroy_at(data() + size_ - 1u);
    --size_;
    return value;
  }

  // Removes values [first, last), shifting the later ones down.
  void erase(std::size_t first, std::size_t last) {
    if (first > last || last > size_) out_of_range(last);
    std::size_t count = last - first;
    for (std::size_t i = first; i + count < size_; ++i) data()[i] = std::move(data()[i + count]);
    truncate(size_ - count);
  }

  void truncate(std::size_t length) {
    while (size_ > length) {
      std::destroy_at(data() + size_ - 1u);
      --size_;
    }
  }
  // Empties the vector and keeps its storage.
  void clear() { truncate(0); }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend auto operator<=>(const SmallVec& a, const SmallVec& b)
    requires std::three_way_comparable<T>
  {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inline_data() const { return std::launder(reinterpret_cast<const T*>(inline_)); }

  void release() {
    clear();
    if (heap_) std::allocator<T>().deallocate(heap_, capacity_);
    heap_ = nullptr;
    capacity_ = N;
  }
  // Requires this vector to be empty with its inline storage.
  void take(SmallVec&& other) noexcept {
    if (other.heap_) {
      heap_ = std::exchange(other.heap_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, N);
      return;
    }
    for (std::size_t i = 0; i < other.size_; ++i) std::construct_at(inline_data() + i, std::move(other.inline_data()[i]));
    size_ = other.size_;
    other.clear();
  }
  std::size_t checked(std::size_t index) const {
    if (index >= size_) out_of_range(index);
    return index;
  }
  [[noreturn]] void out_of_range(std::size_t index) const {
    foundation::fatal("index out of bounds: the len is " + std::to_string(size_) + " but the index is " +
                      std::to_string(index));
  }

  alignas(T) std::byte inline_[sizeof(T) * N];
  T* heap_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace zeph
