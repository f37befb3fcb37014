#include "quarn_update/texts.hpp"

namespace quarn_update {

std::string distribution_kind_text() { return {}; }
std::string program_text() { return {}; }

}  // namespace quarn_update
