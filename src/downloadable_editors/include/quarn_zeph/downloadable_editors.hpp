#pragma once

#include <string_view>

namespace quarn_zeph::downloadable_editors {

// Records an answer of the downloadable-editors query (one that parsed and
// held an item) in `downloadable-editors-cache`; an answer that is not JSON
// and every failure are dropped.
void store_downloadable_editors_answer(std::string_view key, std::string_view answer);

}  // namespace quarn_zeph::downloadable_editors
