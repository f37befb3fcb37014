#pragma once

// A single-thread cell with run-time borrow checks: any number of shared
// borrows, or one mutable borrow. A conflicting borrow is a programming
// error that stops the program with "already borrowed" (a mutable borrow
// while any borrow is live) or "already mutably borrowed" (a shared borrow
// while a mutable one is live), and the location of the accessor that asked.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

namespace zeph {

[[noreturn]] void fatal_borrow_conflict(bool wanted_mutable, const std::source_location& location);

template <class T>
class BorrowCell {
 public:
  template <class... Args>
  explicit BorrowCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  class Ref {
   public:
    explicit Ref(BorrowCell& cell) : cell_(&cell) { ++cell_->state_; }
    Ref(Ref&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Ref(const Ref&) = delete;
    ~Ref() {
      if (cell_) --cell_->state_;
    }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  class RefMut {
   public:
    explicit RefMut(BorrowCell& cell) : cell_(&cell) { cell_->state_ = -1; }
    RefMut(RefMut&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    RefMut(const RefMut&) = delete;
    ~RefMut() {
      if (cell_) cell_->state_ = 0;
    }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  Ref borrow(std::source_location location = std::source_location::current()) {
    if (state_ < 0) fatal_borrow_conflict(false, location);
    return Ref(*this);
  }
  RefMut borrow_mut(std::source_location location = std::source_location::current()) {
    if (state_ != 0) fatal_borrow_conflict(true, location);
    return RefMut(*this);
  }
  std::optional<RefMut> try_borrow_mut() {
    if (state_ != 0) return std::nullopt;
    return std::optional<RefMut>(std::in_place, *this);
  }
  bool is_borrowed() const { return state_ != 0; }
  bool is_borrowed_mut() const { return state_ < 0; }

 private:
  std::int64_t state_ = 0;  // 0 free, above 0 shared borrows, -1 mutable
  T value_;
};

}  // namespace zeph
