#include "quarn_perforce/perforce/p4v_consent.hpp"

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_perforce::perforce::p4v {

std::expected<void, quarn_store::StoreError> write_consent(const std::filesystem::path& config_dir,
                                                           const P4vConsent& consent) {
  quarn_store::Json document = quarn_store::Json::object();
  document["consented"] = consent.consented;
  document["selectedPort"] = consent.selected_port;
  document["selectedUser"] = consent.selected_user;
  return quarn_store::write_document(config_dir, kConsentKey, std::move(document));
}

std::expected<void, quarn_store::StoreError> write_consent(const P4vConsent& consent) {
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  return write_consent(*config_dir, consent);
}

}  // namespace quarn_perforce::perforce::p4v
