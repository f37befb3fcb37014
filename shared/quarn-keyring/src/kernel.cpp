#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "foundation/utf8.hpp"
#include "kernel_detail.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_proc/os_error.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace quarn_keyring::kernel {
namespace detail {

long add_user_key(const std::string& description, std::string_view payload, KeySerial keyring) {
  return ::syscall(SYS_add_key, "user", description.c_str(), payload.data(), payload.size(),
                   static_cast<long>(keyring));
}

long search_key(KeySerial keyring, const std::string& description, KeySerial destination) {
  return ::syscall(SYS_keyctl, KEYCTL_SEARCH, static_cast<long>(keyring), "user", description.c_str(),
                   static_cast<long>(destination));
}

long unlink_key(KeySerial key, KeySerial keyring) {
  return ::syscall(SYS_keyctl, KEYCTL_UNLINK, static_cast<long>(key), static_cast<long>(keyring));
}

std::expected<std::string, KeyringError> description(std::string_view service, std::string_view account) {
  for (auto text : {service, account}) {
    auto nul = text.find('\0');
    if (nul != std::string_view::npos) {
      return std::unexpected(
          KeyringError::failed("the text holds a NUL character at position " + std::to_string(nul)));
    }
  }
  return "keyring:" + std::string(account) + "@" + std::string(service);
}

std::string probe_nonce() {
  static std::atomic<std::uint32_t> counter{0};
  auto nanoseconds = static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::string hex;
  do {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(nanoseconds & 0xF)]);
    nanoseconds >>= 4;
  } while (nanoseconds != 0);
  char count[16];
  std::snprintf(count, sizeof count, "%x", counter.fetch_add(1));
  return "ringcheck-" + hex + "-" + std::to_string(::getpid()) + "-" + count;
}

std::optional<KeySerial> persistent_keyring() {
  static const std::optional<KeySerial> keyring = [] -> std::optional<KeySerial> {
    for (KeySerial link_into : {session_keyring, user_session_keyring}) {
      long id = ::syscall(SYS_keyctl, KEYCTL_GET_PERSISTENT, -1L, static_cast<long>(link_into));
      if (id > 0) return static_cast<KeySerial>(id);
    }
    return std::nullopt;
  }();
  return keyring;
}

std::vector<KeySerial> search_order() {
  std::vector<KeySerial> order;
  if (auto persistent = persistent_keyring()) order.push_back(*persistent);
  order.insert(order.end(), {session_keyring, user_session_keyring, user_keyring});
  return order;
}

bool keyring_holds_keys(KeySerial keyring) {
  auto text = description(ring_probe_service, probe_nonce());
  long key = add_user_key(*text, "probe", keyring);
  if (key < 0) return false;
  bool passed = search_key(keyring, *text, session_keyring) >= 0 || search_key(keyring, *text, 0) >= 0;
  unlink_key(static_cast<KeySerial>(key), keyring);
  if (keyring != session_keyring) unlink_key(static_cast<KeySerial>(key), session_keyring);
  return passed;
}

}  // namespace detail

namespace {

using detail::KeySerial;

KeyringError os_failure(std::string_view what, int error) {
  return KeyringError::failed(std::string(what) + quarn_proc::os_error_text(error));
}

// The first key found along the search order; a found key is also linked
// into the session keyring when the kernel lets it.
std::expected<std::optional<KeySerial>, KeyringError> find_key(const std::string& text) {
  for (KeySerial keyring : detail::search_order()) {
    long key = detail::search_key(keyring, text, detail::session_keyring);
    if (key < 0) key = detail::search_key(keyring, text, 0);
    if (key >= 0) return std::optional<KeySerial>(static_cast<KeySerial>(key));
    // A key that was just invalidated, revoked or has expired stays visible
    // to searches until the kernel collects it: it holds no value.
    if (errno != ENOKEY && errno != EKEYREVOKED && errno != EKEYEXPIRED) {
      return std::unexpected(os_failure("the Linux kernel keyring could not be searched: ", errno));
    }
  }
  return std::optional<KeySerial>();
}

std::optional<KeySerial> durable_keyring() {
  static const std::optional<KeySerial> keyring = detail::choose_durable_keyring();
  return keyring;
}

}  // namespace

std::expected<std::optional<std::string>, KeyringError> lookup(std::string_view service, std::string_view account) {
  auto text = detail::description(service, account);
  if (!text) return std::unexpected(std::move(text.error()));
  quarn_keyring::WipeOnExit wipe_text(*text);
  auto key = find_key(*text);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::optional<std::string>();
  long size = ::syscall(SYS_keyctl, KEYCTL_READ, static_cast<long>(**key), nullptr, 0L);
  if (size < 0) return std::unexpected(os_failure("the Linux kernel keyring entry could not be read: ", errno));
  std::vector<char> buffer(static_cast<std::size_t>(size));
  long read = ::syscall(SYS_keyctl, KEYCTL_READ, static_cast<long>(**key), buffer.data(), buffer.size());
  if (read < 0) {
    int error = errno;
    quarn_keyring::wipe(buffer);
    return std::unexpected(os_failure("the Linux kernel keyring entry could not be read: ", error));
  }
  std::size_t length = std::min(static_cast<std::size_t>(read), buffer.size());
  std::string value = foundation::lossy_utf8_per_subpart_unmoved(std::string_view(buffer.data(), length));
  quarn_keyring::wipe(buffer);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, KeyringError> store(std::string_view service, std::string_view account, std::string_view secret) {
  if (secret.empty()) return std::unexpected(KeyringError::failed("the secret is empty and cannot be stored"));
  auto durable = durable_keyring();
  if (!durable) {
    return std::unexpected(KeyringError::from(
        KeychainError{.kind = KeychainErrorKind::Unavailable, .message = "no keyring here can hold a value durably"}));
  }
  auto text = detail::description(service, account);
  if (!text) return std::unexpected(std::move(text.error()));
  quarn_keyring::WipeOnExit wipe_text(*text);
  long key = detail::add_user_key(*text, secret, *durable);
  if (key < 0) {
    int error = errno;
    return std::unexpected(KeyringError::from(
        KeychainError{.kind = KeychainErrorKind::Other,
                      .os_status = error,
                      .message = "the Linux kernel keyring rejected the write: " + quarn_proc::os_error_text(error)}));
  }
  // Reads search the keyrings in order: an older key with the same
  // description in an earlier keyring would hide the new value.
  for (KeySerial keyring : detail::search_order()) {
    if (keyring == *durable) continue;
    for (int attempt = 0; attempt < 10; ++attempt) {
      long found = detail::search_key(keyring, *text, 0);
      if (found < 0 || found == key) break;
      if (detail::unlink_key(static_cast<KeySerial>(found), keyring) < 0) break;
    }
  }
  return {};
}

std::expected<bool, KeyringError> remove(std::string_view service, std::string_view account) {
  auto text = detail::description(service, account);
  if (!text) return std::unexpected(std::move(text.error()));
  quarn_keyring::WipeOnExit wipe_text(*text);
  auto key = find_key(*text);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return false;
  if (::syscall(SYS_keyctl, KEYCTL_INVALIDATE, static_cast<long>(**key)) < 0) {
    return std::unexpected(os_failure("the Linux kernel keyring delete failed: ", errno));
  }
  return true;
}

}  // namespace quarn_keyring::kernel
