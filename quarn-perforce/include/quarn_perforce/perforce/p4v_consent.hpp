#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quarn_store/error.hpp"

// The user's decision about importing the visual client's connections,
// kept as the store document "p4-p4v-consent".
namespace quarn_perforce::perforce::p4v {

inline constexpr std::string_view kConsentKey = "p4-p4v-consent";

struct P4vConsent {
  bool consented = false;     // accepted (true) or declined (false)
  std::string selected_port;  // the accepted server address; empty after a decline
  std::string selected_user;  // the accepted user name; empty after a decline
};

// Replaces the whole document with {"consented","selectedPort","selectedUser"}
// in that order, in the configuration directory; returns the store's error.
std::expected<void, quarn_store::StoreError> write_consent(const P4vConsent& consent);
std::expected<void, quarn_store::StoreError> write_consent(const std::filesystem::path& config_dir,
                                                           const P4vConsent& consent);

}  // namespace quarn_perforce::perforce::p4v
