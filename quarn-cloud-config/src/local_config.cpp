#include "quarn_cloud_config/local_config.hpp"

#include <string_view>
#include <utility>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_cloud_config::local_config {
namespace {

using Flag = bool LocalPolicy::*;

constexpr std::pair<std::string_view, Flag> kFlags[] = {
    {"quarnDisableAnalytics", &LocalPolicy::quarnDisableAnalytics},
    {"quarnDisableAutoUpdate", &LocalPolicy::quarnDisableAutoUpdate},
    {"quarnDisableCommunity", &LocalPolicy::quarnDisableCommunity},
    {"quarnDisableElevate", &LocalPolicy::quarnDisableElevate},
    {"quarnDisableLearn", &LocalPolicy::quarnDisableLearn},
    {"quarnDisableSignin", &LocalPolicy::quarnDisableSignin},
    {"quarnDisableSignInRequired", &LocalPolicy::quarnDisableSignInRequired},
    {"quarnDisableVisualStudioDownload", &LocalPolicy::quarnDisableVisualStudioDownload},
    {"quarnDisableWelcomeScreen", &LocalPolicy::quarnDisableWelcomeScreen},
    {"quarnEnableWorkOffline", &LocalPolicy::quarnEnableWorkOffline},
    {"analyticsHighlightUI", &LocalPolicy::analyticsHighlightUI},
};

}  // namespace

void LocalPolicy::apply(const quarn_store::Json& document) {
  if (!document.is_object()) return;
  for (const auto& [key, flag] : kFlags) {
    const quarn_store::Json* value = quarn_store::find_member(document, key);
    if (value != nullptr && value->is_boolean()) this->*flag = value->get<bool>();
  }
}

LocalPolicy local_policy(const std::filesystem::path& config_dir, const quarn_store::Json* machine_document) {
  LocalPolicy policy;
  if (const auto cached = quarn_store::read_document_value(config_dir, "quarnConfig")) policy.apply(*cached);
  if (machine_document != nullptr) policy.apply(*machine_document);
  return policy;
}

}  // namespace quarn_cloud_config::local_config
