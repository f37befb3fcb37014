#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/provider_slot.hpp"
#include "quarn_store/json.hpp"

// What the update component must be told by the program it serves: which
// product and version, where its feed lives, which variables override that,
// and who is signed in. Each setting is a once-set cell that start-up fills;
// a cell keeps its first value.
namespace quarn_update::updater {

using PolicyAccessor = std::function<std::optional<quarn_store::Json>()>;  // the machine-wide policy document
using TextProvider = std::function<std::string()>;
using AccountEmailProvider = std::function<std::optional<std::string>()>;  // none when signed out

struct FeedBases {
  std::string production;
  std::string staging;
};

struct OverrideNames {
  std::string base;     // the variable naming another feed base
  std::string channel;  // the variable naming another channel
};

struct Settings {
  foundation::OnceSlot<PolicyAccessor> policy;
  foundation::OnceSlot<TextProvider> release_kind;       // "" is a public build
  foundation::OnceSlot<TextProvider> feed_path_segment;  // appended to the feed base, trailing "/" removed
  foundation::OnceSlot<AccountEmailProvider> account_email;
  foundation::OnceSlot<FeedBases> feed_bases;
  foundation::OnceSlot<std::string> version;
  foundation::OnceSlot<OverrideNames> override_names;
};

// The process's settings.
[[nodiscard]] Settings& settings();

}  // namespace quarn_update::updater
