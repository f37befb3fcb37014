#pragma once

#include <string>
#include <string_view>

namespace quarn_editor_discovery {

// Decodes the content of a text file that another program wrote, whatever
// byte-order mark it starts with, into UTF-8 without that mark: EF BB BF is
// UTF-8, FF FE 00 00 and 00 00 FE FF are UTF-32 (tested before the UTF-16
// marks, since FF FE is a prefix of the first), FF FE and FE FF are UTF-16;
// without a mark the bytes are UTF-8. Never fails: whatever cannot be read
// becomes U+FFFD (an unpaired surrogate, a unit past U+10FFFF, a cut-short
// last unit, an invalid UTF-8 sequence).
std::string decode_text(std::string_view bytes);

}  // namespace quarn_editor_discovery
