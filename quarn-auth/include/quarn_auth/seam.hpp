#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "quarn_keyring/keyring.hpp"

// The providers that start-up installs into the sign-in component, gathered
// in one record.
namespace quarn_auth::seam {

// The sign-in component's lines go through the foundation's log facade as
// lines of the program: nothing is formatted while the program's log is
// absent or switched off.
[[nodiscard]] bool log_enabled();
// Writes one "info" line when the log lets it through; its target is the
// calling source file's path under the project root (the foundation's rule).
void log_line(std::string_view message, std::source_location where = std::source_location::current());

// The credential-store operations of the session's token slots. Without an
// installed table the session uses the operating system's store; tests
// install a store of their own (and forbid the real one).
struct KeyringTokenBackend {
  // True when the store answers a read of the service's probe entry.
  std::function<bool(std::string_view service)> probe;
  std::function<std::expected<std::optional<std::string>, quarn_keyring::KeyringError>(std::string_view service,
                                                                                      std::string_view account)>
      read;
  std::function<std::expected<void, quarn_keyring::KeyringError>(std::string_view service, std::string_view account,
                                                                 std::string_view secret)>
      write;
  // Whether an entry was removed.
  std::function<std::expected<bool, quarn_keyring::KeyringError>(std::string_view service, std::string_view account)>
      remove;
};

// The component's context. Each part is written once, before the first
// session call: a part that an earlier install gave keeps its first value,
// and a part left out stays as it was.
struct Providers {
  // None: the operating system's store.
  std::optional<KeyringTokenBackend> token_backend;
  // True while the program runs in the isolated agent-preview mode, in which
  // the broker is refused.
  bool (*agent_preview)() = nullptr;
  // The "Sign In" and "Sign Out" usage events; given together.
  void (*sign_in_event)() = nullptr;
  void (*sign_out_event)() = nullptr;
};

void install(Providers providers);

}  // namespace quarn_auth::seam
