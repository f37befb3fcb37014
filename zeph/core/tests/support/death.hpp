#pragma once

// Death tests match the exact stop message: the text is escaped so that its
// brackets, backticks and dots are taken literally.

#include <string>
#include <string_view>

namespace zeph::testing {

std::string exact_message(std::string_view text);

}  // namespace zeph::testing
