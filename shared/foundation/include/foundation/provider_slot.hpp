#pragma once

#include <atomic>
#include <string_view>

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

}  // namespace foundation
