#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/dbus.hpp"
#include "quarn_proc/thread_name.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/power.hpp"

namespace quarn_zeph::power {
namespace {

std::atomic<std::uint64_t>& epoch() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

struct Sleepers {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> entries;
};

Sleepers& sleepers() {
  static Sleepers& registry = *new Sleepers;
  return registry;
}

void note(std::string_view message) { logging::verbose_hook(message); }

}  // namespace

std::uint64_t wake_epoch() { return epoch().load(); }

std::uint64_t new_sleeper_key() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

void register_sleeper(std::uint64_t key, std::function<void()> waker) {
  Sleepers& registry = sleepers();
  std::lock_guard lock(registry.mutex);
  for (auto& [existing, existing_waker] : registry.entries) {
    if (existing == key) {
      existing_waker = std::move(waker);
      return;
    }
  }
  registry.entries.emplace_back(key, std::move(waker));
}

void on_prepare_for_sleep(bool going_to_sleep) {
  if (going_to_sleep) return;
  epoch().fetch_add(1);
  std::vector<std::pair<std::uint64_t, std::function<void()>>> taken;
  {
    Sleepers& registry = sleepers();
    std::lock_guard lock(registry.mutex);
    taken.swap(registry.entries);
  }
  // Woken after the lock is released: a waker may register again at once.
  for (auto& [key, waker] : taken) waker();
  note("power: system woke from sleep; nudging the uptime-based sleepers");
}

void log_no_system_bus(std::string_view error) {
  note("power: no system bus; the wake observer is inactive: " + quarn_store::redact(error));
}

void log_subscription_failed(std::string_view error) {
  note("power: the login1 PrepareForSleep subscription failed; the wake observer is inactive: " +
       quarn_store::redact(error));
}

void observe_login1() {
  auto connection = foundation::dbus::open(foundation::dbus::Bus::System);
  if (!connection) {
    log_no_system_bus(connection.error().text());
    return;
  }
  // Only logind's own signals count: another program on the bus cannot
  // speak for it.
  auto subscription = foundation::dbus::subscribe(
      **connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "PrepareForSleep", [](foundation::dbus::SignalMessage& message) {
        if (const auto going_to_sleep = message.read_bool()) on_prepare_for_sleep(*going_to_sleep);
      });
  if (!subscription) {
    log_subscription_failed(subscription.error().text());
    return;
  }
  (void)foundation::dbus::run_until_closed(**connection);
  note("power: the login1 signal stream ended; the wake observer is inactive");
}

void start_wake_observer() {
  try {
    std::thread([] {
      quarn_proc::set_thread_name("quarn-power-login1");
      observe_login1();
    }).detach();
  } catch (const std::system_error&) {
    note("power: could not start the login1 wake-observer thread");
  }
}

}  // namespace quarn_zeph::power
