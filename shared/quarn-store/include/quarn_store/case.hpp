#pragma once

#include <string>
#include <string_view>

// Case folding of user-visible texts such as file names.
namespace quarn_store {

// The text with the Unicode default full lower-case mapping applied, without
// any language tailoring: one character may become several ("İ" becomes "i"
// followed by a combining dot above) and a capital sigma at the end of a word
// becomes the final small sigma. Bytes that are not valid UTF-8 are copied
// through unchanged, so the call never loses data; callers that compare names
// skip such names before lower-casing them anyway.
std::string lowercase_full(std::string_view text);

}  // namespace quarn_store
