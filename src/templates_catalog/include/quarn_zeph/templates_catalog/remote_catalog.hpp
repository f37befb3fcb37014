#pragma once

#include <string_view>

namespace quarn_zeph::templates_catalog::remote_catalog {

// Records an answer of the template registry (one that parsed and held an
// item) in `templates-cache`; an answer that is not JSON and every failure
// are dropped.
void store_templates_answer(std::string_view key, std::string_view answer);

}  // namespace quarn_zeph::templates_catalog::remote_catalog
