#pragma once

namespace quarn_redact::detail {

// An ASCII letter or digit, a Unicode alphabetic or numeric character, '-',
// '.' or '_'.
[[nodiscard]] bool is_name_like(char32_t c);

}  // namespace quarn_redact::detail
