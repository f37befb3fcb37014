// The public operations: the test switch, then the front over the backend
// chosen for this process.

#include <atomic>
#include <mutex>

#include "choice.hpp"
#include "front.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_keyring/secret_service.hpp"
#include "foundation/log.hpp"
#include "secret_service_detail.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace quarn_keyring {
namespace {

const detail::Backend& secret_service_backend() {
  static const detail::Backend backend{
      .lookup = [](std::string_view s, std::string_view a) { return secret_service::lookup(s, a); },
      .store = [](std::string_view s, std::string_view a, std::string_view v) { return secret_service::store(s, a, v); },
      .remove = [](std::string_view s, std::string_view a) { return secret_service::clear(s, a); },
  };
  return backend;
}

const detail::Backend& kernel_backend() {
  static const detail::Backend backend{
      .lookup = [](std::string_view s, std::string_view a) { return kernel::lookup(s, a); },
      .store = [](std::string_view s, std::string_view a, std::string_view v) { return kernel::store(s, a, v); },
      .remove = [](std::string_view s, std::string_view a) { return kernel::remove(s, a); },
  };
  return backend;
}

enum class Choice : int { Undecided, SecretService, Kernel };
std::atomic<Choice> choice{Choice::Undecided};
std::mutex choosing;

}  // namespace

// Whether the Secret Service serves this process. It is asked first; the
// kernel keyring takes over for the whole process only when no Secret
// Service exists here (library missing, no session bus, nobody providing the
// service). A Secret Service that exists but fails to answer (still
// starting, busy, restarting) decides nothing: the operation reports the
// failure and the next one asks again, so secrets never land in the kernel
// keyring, where the command-line tool does not look, because of a brief
// outage.
std::expected<bool, KeyringError> use_secret_service() {
  Choice decided = choice.load(std::memory_order_acquire);
  if (decided == Choice::Undecided) {
    std::lock_guard lock(choosing);
    decided = choice.load(std::memory_order_relaxed);
    if (decided == Choice::Undecided) {
      auto probe = secret_service::detail::lookup_classified("vorna-quarn-keyring-probe", "probe");
      auto decision = detail::decide_backend(probe);
      if (!decision) return std::unexpected(std::move(decision.error()));
      if (*decision == detail::BackendChoice::Kernel) {
        foundation::log::info(foundation::log::Target::here(), "keyring: no Secret Service here (" +
                                                                   probe.error().error.message +
                                                                   "); keeping secrets in the kernel keyring");
      }
      decided = *decision == detail::BackendChoice::SecretService ? Choice::SecretService : Choice::Kernel;
      choice.store(decided, std::memory_order_release);
    }
  }
  return decided == Choice::SecretService;
}

namespace {

std::expected<const detail::Backend*, KeyringError> backend() {
  auto secret_service = use_secret_service();
  if (!secret_service) return std::unexpected(std::move(secret_service.error()));
  return *secret_service ? &secret_service_backend() : &kernel_backend();
}

}  // namespace

namespace detail {

std::expected<BackendChoice, KeyringError> decide_backend(
    const std::expected<std::optional<std::string>, secret_service::detail::LookupFailure>& probe) {
  if (probe) return BackendChoice::SecretService;
  if (probe.error().service_absent) return BackendChoice::Kernel;
  return std::unexpected(probe.error().error);
}

}  // namespace detail

std::expected<std::optional<std::string>, KeyringError> read_secret(std::string_view service,
                                                                    std::string_view account) {
  if (auto allowed = check_real_store_allowed("read from"); !allowed) return std::unexpected(allowed.error());
  auto chosen = backend();
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return detail::read_with(**chosen, service, account);
}

std::expected<void, KeyringError> write_secret(std::string_view service, std::string_view account,
                                               std::string_view secret) {
  if (auto allowed = check_real_store_allowed("write to"); !allowed) return allowed;
  auto chosen = backend();
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return detail::write_with(**chosen, service, account, secret);
}

std::expected<bool, KeyringError> delete_secret(std::string_view service, std::string_view account) {
  if (auto allowed = check_real_store_allowed("delete from"); !allowed) return std::unexpected(allowed.error());
  auto chosen = backend();
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return detail::delete_with(**chosen, service, account);
}

bool probe_store(std::string_view service) {
  if (!check_real_store_allowed("probe") || !check_real_store_allowed("read from")) return false;
  auto probed = read_secret(service, probe_account);
  if (probed && *probed) quarn_keyring::wipe(**probed);
  return probed.has_value();
}

}  // namespace quarn_keyring
