#pragma once

#include <string_view>

#include "quarn_store/json.hpp"

// The records of an editor folder's module list (modules.json) built from a
// release's modules: flat, each naming its parent, with the list's own key
// names. Located editors get their module list this way.
namespace quarn_installs {

// Appends the record of `module` and then, depth first, those of its
// sub-modules to `records` (an array). A relative `url` is placed under
// `base`, a slash, `segment` (the build's revision) and a slash; one that
// could leave that folder gives an empty address. Never fails: members that
// are missing or of another JSON type read as empty text, false or zero.
void module_list_records(const quarn_store::Json& module, std::string_view segment, std::string_view parent,
                         quarn_store::Json& records);
void module_list_records(const quarn_store::Json& module, std::string_view segment, std::string_view parent,
                         quarn_store::Json& records, std::string_view base);

}  // namespace quarn_installs
