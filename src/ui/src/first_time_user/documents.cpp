#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/ui/first_time_user.hpp"

namespace quarn_zeph::ui::first_time_user {

std::expected<void, quarn_store::StoreError> set_show_editor_recommendation(const std::filesystem::path& directory,
                                                                           bool show) {
  return quarn_store::update_document(
      directory, "firstTimeSettings", [show](std::optional<quarn_store::Json> current) -> quarn_store::ChangeResult {
        return quarn_store::set_top_level_field(std::move(current), "showEditorRecommendation", show);
      });
}

}  // namespace quarn_zeph::ui::first_time_user
