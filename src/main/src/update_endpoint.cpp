#include "quarn_zeph/update_endpoint.hpp"

#include "quarn_auth/account.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_update/settings.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/services_config.hpp"

namespace quarn_zeph::main {

void init_update_endpoint() {
  auto& cells = quarn_update::updater::settings();
  (void)cells.policy.fill([]() -> std::optional<quarn_store::Json> {
    const quarn_store::Json* document = services_config::applied_document();
    if (document == nullptr) return std::nullopt;
    return *document;
  });
  (void)cells.release_kind.fill([] { return std::string(); });
  (void)cells.feed_path_segment.fill([] { return std::string(); });
  (void)cells.account_email.fill([]() -> std::optional<std::string> {
    const auto account = quarn_auth::active_account();
    if (!account) return std::nullopt;
    return account->email;
  });
  (void)cells.feed_bases.fill({kUpdateProductionBase, kUpdateStagingBase});
  (void)cells.version.fill(std::string(kVersion));
  (void)cells.override_names.fill({"QUARN_ZEPH_UPDATE_BASE", "QUARN_ZEPH_UPDATE_CHANNEL"});
}

}  // namespace quarn_zeph::main
