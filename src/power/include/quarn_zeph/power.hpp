#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Waits measured on the monotonic clock stand still while the machine is
// suspended. This module listens for logind's resume signal on the system
// bus, advances a wake epoch and wakes every registered sleeper so that it
// checks its deadline at once.
namespace quarn_zeph::power {

// Resumes seen so far in this process.
[[nodiscard]] std::uint64_t wake_epoch();

// Adds or refreshes the entry of a waiting sleeper (one per key); the next
// resume takes every entry out and runs its waker once.
void register_sleeper(std::uint64_t key, std::function<void()> waker);
// A key not given out before.
[[nodiscard]] std::uint64_t new_sleeper_key();

// Starts the detached thread "quarn-power-login1" running observe_login1.
void start_wake_observer();
// The observer's body: returns when observation ends.
void observe_login1();

// What one PrepareForSleep signal does: nothing before a sleep (true); after
// a resume (false) the epoch advances and the sleepers are woken.
void on_prepare_for_sleep(bool going_to_sleep);

void log_no_system_bus(std::string_view error);
void log_subscription_failed(std::string_view error);

}  // namespace quarn_zeph::power
