#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/settings_store.hpp"

namespace quarn_zeph::settings_store {

using quarn_store::ChangeResult;
using quarn_store::Json;

std::expected<bool, quarn_store::StoreError> hide_learn_templates(const std::filesystem::path& directory) {
  bool written = false;
  auto pass = quarn_store::update_document(directory, "firstTimeSettings", [&](std::optional<Json> current) -> ChangeResult {
    written = false;
    // Never creates the document: a missing one means the offer was never
    // set up on this machine.
    if (!current || !current->is_object()) return std::nullopt;
    quarn_store::set_member(*current, "showLearnTemplates", false);
    written = true;
    return std::move(*current);
  });
  if (!pass) return std::unexpected(std::move(pass.error()));
  return written;
}

std::expected<void, quarn_store::StoreError> stamp_skip_remove_confirmation(const std::filesystem::path& directory,
                                                                           std::int64_t timestamp_ms) {
  return quarn_store::update_document(directory, "skipRemoveConfirmation", [&](std::optional<Json> current) -> ChangeResult {
    Json confirmation = current && current->is_object() ? std::move(*current) : Json::object();
    const Json* always = quarn_store::find_member(confirmation, "always");
    if (always == nullptr || !always->is_boolean()) quarn_store::set_member(confirmation, "always", false);
    quarn_store::set_member(confirmation, "timestamp", timestamp_ms);
    return confirmation;
  });
}

std::expected<void, quarn_store::StoreError> write_secondary_install_path(const std::filesystem::path& directory,
                                                                         std::string_view folder) {
  return quarn_store::write_document(directory, "secondaryInstallPath", Json(std::string(folder)));
}

}  // namespace quarn_zeph::settings_store
