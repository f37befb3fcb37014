#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "quarn_keyring/keyring.hpp"

// The providers that start-up installs into the sign-in component.
namespace quarn_auth::seam {

// The sign-in component's log sink: nothing is formatted while it is absent
// or reports itself disabled.
struct LogSink {
  bool (*enabled)() = nullptr;
  void (*write)(std::string_view origin, std::string_view message) = nullptr;
};

// Written once at start-up; later calls are ignored.
void install_log_sink(LogSink sink);

// True when a sink is installed and enabled.
[[nodiscard]] bool log_enabled();
// Writes one line when the sink is installed and enabled; its origin is the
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

// Written once, before the first session call; later calls are ignored.
void install_token_backend(KeyringTokenBackend backend);

}  // namespace quarn_auth::seam
