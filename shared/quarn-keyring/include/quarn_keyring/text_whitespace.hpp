#pragma once

#include <string>
#include <string_view>

// One definition of white space for names derived from what a user typed
// (project tags, slugs, template names): the ECMAScript white space and line
// terminators, U+FEFF included and U+0085 not.
namespace quarn_keyring {

[[nodiscard]] bool is_text_whitespace(char32_t c);
// Every run of white space becomes one `replacement`, also at either end.
[[nodiscard]] std::string collapse_whitespace(std::string_view text, char32_t replacement);
// A view of `text` without white space at either end.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

}  // namespace quarn_keyring
