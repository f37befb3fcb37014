#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text passes that take personal data out of a text before it is logged,
// shown or sent. Every pass returns a new text and never fails.
namespace quarn_redact::pii {

// Replaces the home directory, where it stands in the text as a path, by "~".
// No home, or one shorter than two characters, leaves the text as it is.
[[nodiscard]] std::string redact_home_directory(std::string_view text, std::optional<std::string_view> home);

// Replaces every occurrence of `path` that is not the start of a longer name
// by "~". `windows_style` lets a space-separated longer folder name survive.
[[nodiscard]] std::string replace_path_occurrences(std::string_view text, std::string_view path, bool windows_style);

// User names become "<user>": the name after a "Users" or "home" profile
// folder (drive form, then separator form), the name inside an
// authentication-broker identifier, and EnvironmentUser values.
[[nodiscard]] std::string redact_user_names(std::string_view text);

// Bearer tokens, the values of token-like keys and long opaque runs become
// "[redacted]"; then the secret-argument pass runs. `json` says the text is
// serialised JSON.
[[nodiscard]] std::string redact_tokens(std::string_view text, bool json);

// Masks the values of the editor's secret command-line arguments with "***".
[[nodiscard]] std::string redact_secret_values(std::string_view text, bool json);

}  // namespace quarn_redact::pii
