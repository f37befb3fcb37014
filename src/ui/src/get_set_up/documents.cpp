#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/ui/get_set_up.hpp"

namespace quarn_zeph::ui::get_set_up {

std::expected<void, quarn_store::StoreError> write_first_time_open_key(const std::filesystem::path& directory) {
  return quarn_store::write_document(directory, "firstTimeOpenKey", quarn_store::Json(false));
}

std::expected<void, quarn_store::StoreError> set_has_seen_get_set_up(const std::filesystem::path& directory) {
  return quarn_store::update_document(
      directory, "firstTimeSettings", [](std::optional<quarn_store::Json> current) -> quarn_store::ChangeResult {
        return quarn_store::set_top_level_field(std::move(current), "hasSeenGetSetUp", true);
      });
}

}  // namespace quarn_zeph::ui::get_set_up
