#include "quarn_editors/editor_store.hpp"

namespace quarn_editors::retired_root {

std::expected<void, quarn_store::StoreError> keep_root_listed(const std::filesystem::path&) {
  return std::unexpected(quarn_store::StoreError{
      quarn_store::StoreErrorKind::Change, "keeping the editors of an old install location listed is not built yet", {}});
}

}  // namespace quarn_editors::retired_root
