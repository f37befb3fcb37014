#pragma once

#include <string>

namespace quarn_update {

// The distribution kind and the program text of this build, as the self-update
// providers give them. This build installs no such providers: both are empty.
std::string distribution_kind_text();
std::string program_text();

}  // namespace quarn_update
