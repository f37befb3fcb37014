#pragma once

#include <string_view>

// Names that a Windows machine reserves for devices, which no file or folder
// of a template or project may take, so that the project stays usable when
// it is copied there.
namespace quarn_template_attestation {

// True when the part before the first "." is CON, PRN, AUX or NUL, or COM or
// LPT followed by one digit 1 to 9, ASCII letters in any case. Nothing is
// trimmed: "CON " is not reserved.
[[nodiscard]] bool is_windows_reserved_name(std::string_view name);

}  // namespace quarn_template_attestation
