#pragma once

#include <filesystem>

#include "quarn_store/json.hpp"

// The machine-wide policy: flags a deployment sets to switch parts of the
// program off (or a few on) for every user of the machine. Two layers apply,
// in this order: the published policy document cached in the store under
// "quarnConfig", then the machine's own services configuration, which wins.
namespace quarn_cloud_config::local_config {

// One flag per policy key, false unless a layer sets it.
struct LocalPolicy {
  bool quarnDisableAnalytics = false;
  bool quarnDisableAutoUpdate = false;
  bool quarnDisableCommunity = false;
  bool quarnDisableElevate = false;
  bool quarnDisableLearn = false;
  bool quarnDisableSignin = false;
  bool quarnDisableSignInRequired = false;
  bool quarnDisableVisualStudioDownload = false;
  bool quarnDisableWelcomeScreen = false;
  bool quarnEnableWorkOffline = false;
  bool analyticsHighlightUI = false;

  // Copies every flag whose key holds a JSON boolean in the object; other
  // flags, and every value that is not an object, leave it as it is.
  void apply(const quarn_store::Json& document);

  friend bool operator==(const LocalPolicy&, const LocalPolicy&) = default;
};

// The cached "quarnConfig" document of the configuration directory (when it
// reads as an object), then the machine-wide document (when given and an
// object) over it.
LocalPolicy local_policy(const std::filesystem::path& config_dir, const quarn_store::Json* machine_document);

}  // namespace quarn_cloud_config::local_config
