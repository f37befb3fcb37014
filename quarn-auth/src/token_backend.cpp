#include "token_backend.hpp"

#include <atomic>
#include <utility>

#include "quarn_keyring/keyring.hpp"
#include "session_state.hpp"

namespace quarn_auth {

namespace {

std::atomic<bool> installed{false};
seam::KeyringTokenBackend& installed_backend() {
  static seam::KeyringTokenBackend backend;
  return backend;
}

seam::KeyringTokenBackend os_backend() {
  return {
      .probe = [](std::string_view service) { return quarn_keyring::probe_store(service); },
      .read = [](std::string_view service, std::string_view account) {
        return quarn_keyring::read_secret(service, account);
      },
      .write = [](std::string_view service, std::string_view account, std::string_view secret) {
        return quarn_keyring::write_secret(service, account, secret);
      },
      .remove = [](std::string_view service, std::string_view account) {
        return quarn_keyring::delete_secret(service, account);
      },
  };
}

}  // namespace

namespace session::state {

void install_token_backend(seam::KeyringTokenBackend backend) {
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (claimed.test_and_set()) return;
  installed_backend() = std::move(backend);
  installed.store(true, std::memory_order_release);
}

const seam::KeyringTokenBackend& token_backend() {
  if (installed.load(std::memory_order_acquire)) return installed_backend();
  static const seam::KeyringTokenBackend os = os_backend();
  return os;
}

quarn_token_store::CredentialStoreAccess token_store_access(std::optional<std::int64_t>& code) {
  const auto& backend = token_backend();
  return {
      .probe = [&backend] { return backend.probe(kService); },
      .write = [&backend, &code](std::string_view service, std::string_view account,
                                 std::string_view secret) -> std::expected<void, std::string> {
        auto written = backend.write(service, account, secret);
        if (written) return {};
        if (written.error().keychain && written.error().keychain->os_status) code = *written.error().keychain->os_status;
        return std::unexpected(written.error().message);
      },
      .read = [&backend](std::string_view service,
                         std::string_view account) -> std::expected<std::optional<std::string>, std::string> {
        auto value = backend.read(service, account);
        if (!value) return std::unexpected(value.error().message);
        return std::move(*value);
      },
  };
}

}  // namespace session::state
}  // namespace quarn_auth
