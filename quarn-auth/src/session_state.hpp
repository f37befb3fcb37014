#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn_auth/session.hpp"

// The process-wide state of the session. Lock order: the refresh lock
// before the session lock; the sign-out gate is never held with either.
namespace quarn_auth::session::state {

std::mutex& session_lock();
std::mutex& refresh_lock();
std::atomic<std::uint64_t>& generation();
std::atomic<std::uint64_t>& epoch();

struct SignOutGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t in_flight = 0;
};
SignOutGate& sign_outs();
// How long a sign-in completion waits for running sign-outs (60 s).
std::chrono::milliseconds& sign_out_wait();

std::optional<std::string>& expired_notice();
std::mutex& expired_notice_mutex();

void sign_out_analytics();
void sign_in_analytics();
// The "Sign In" and "Sign Out" usage events; the first pair stays.
void install_hooks(void (*sign_in)(), void (*sign_out)());

std::int64_t now_ms();
std::string slot_of(std::string_view key);
inline constexpr std::string_view kService = "vorna";

// The overlay's three fields: key, stale grant, new grant, record text.
struct Unsaved {
  std::string key;
  std::string stale;
  std::string fresh;
  std::string record;
};
std::mutex& unsaved_mutex();
std::optional<Unsaved>& unsaved();

void log(std::string_view message);

// Tests: the wall clock of the gateway token cache (null restores the real
// one), and an empty cache.
void set_gateway_clock(std::int64_t (*clock)());
void forget_gateway_token();

}  // namespace quarn_auth::session::state
