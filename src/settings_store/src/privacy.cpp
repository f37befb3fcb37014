#include "quarn_accounts/privacy.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"
#include "quarn_zeph/settings_store.hpp"
#include "quarn_zeph/ui/settings/panes/security_privacy.hpp"

namespace quarn_zeph::settings_store {

std::expected<bool, quarn_store::StoreError> update_privacy_preference_guarded(
    const std::filesystem::path& directory, std::string_view user_id, std::uint64_t generation,
    const std::optional<quarn_store::JsonBox>& expected, bool opted_in, bool synced, bool& stale, bool& conflict) {
  using quarn_store::Json;
  bool written = false;
  auto pass = quarn_store::update_document(
      directory, quarn_store::kUserSettingsKey, [&](std::optional<Json> current) -> quarn_store::ChangeResult {
        stale = false;
        conflict = false;
        written = false;
        // A newer choice was made while this one waited for the lock.
        if (!ui::settings::panes::security_privacy::privacy_generation_is_current(user_id, generation)) {
          stale = true;
          return std::nullopt;
        }
        Json settings = current && current->is_object() ? std::move(*current) : Json::object();
        const Json* preferences = quarn_store::find_member(settings, "privacyPreferences");
        const std::optional<Json> entry = quarn_accounts::find_privacy_entry(preferences, user_id);
        // Someone else changed the entry since the pane read it.
        const bool unchanged = entry ? expected && quarn_store::json_equal(*entry, **expected) : !expected;
        if (!unchanged) {
          conflict = true;
          return std::nullopt;
        }
        Json list = quarn_accounts::put_privacy_entry_with_sync(preferences, user_id, opted_in, synced);
        quarn_store::set_member(settings, "privacyPreferences", std::move(list));
        written = true;
        return settings;
      });
  if (!pass) return std::unexpected(std::move(pass.error()));
  return written;
}

}  // namespace quarn_zeph::settings_store
