#pragma once

#include <atomic>
#include <string_view>
#include <utility>

// Provider slots: the places where a component reaches the application (its
// log, its shutdown hooks, its configuration). Each component gathers its
// slots in one context record that start-up installs once; tests install the
// fakes they need the same way.
namespace foundation {

// Reading an empty slot is a programming error: writes
// "<slot> must be installed at startup" and stops the program.
[[noreturn]] void missing_provider(std::string_view slot);

// One provider function pointer, written once at start-up before any reader
// runs and then read without a lock from any thread. The first provider
// stays: filling a filled slot (or filling it with null) changes nothing.
template <class Fn>
class ProviderSlot {
 public:
  void fill(Fn provider) {
    Fn empty = nullptr;
    if (provider != nullptr) cell_.compare_exchange_strong(empty, provider);
  }
  // The provider, or null while the slot is empty.
  Fn get_or_null() const { return cell_.load(); }
  // The provider; an empty slot stops the program naming `slot`.
  Fn get(std::string_view slot) const {
    const Fn provider = cell_.load();
    if (provider == nullptr) missing_provider(slot);
    return provider;
  }

 private:
  std::atomic<Fn> cell_{nullptr};
};

// A slot for a value that is not a plain function pointer (a function
// object, a text, a switch): the same once-set rule, with the first value
// kept on the heap for the life of the process so that readers on other
// threads never see it move or go (it is never freed, also not by static
// destruction). Slots are process-wide statics.
template <class T>
class OnceSlot {
 public:
  // False when the slot held a value already (the new one is dropped).
  bool fill(T value) {
    const T* fresh = new T(std::move(value));
    const T* empty = nullptr;
    if (cell_.compare_exchange_strong(empty, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }
  // The value, or null while the slot is empty.
  const T* get_or_null() const { return cell_.load(std::memory_order_acquire); }
  // The value; an empty slot stops the program naming `slot`.
  const T& get(std::string_view slot) const {
    const T* value = get_or_null();
    if (value == nullptr) missing_provider(slot);
    return *value;
  }

 private:
  std::atomic<const T*> cell_{nullptr};
};

}  // namespace foundation
