#include "quarn_accounts/privacy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_accounts {
namespace {

using quarn_store::Json;
namespace fs = std::filesystem;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }
std::string text(const std::optional<Json>& value) { return value ? quarn_store::to_json_text(*value) : "none"; }

TEST(PrivacyRules, Basis) {
  using Kind = PrivacyBasis::Kind;
  struct Case {
    std::optional<std::string> settings;
    bool new_install;
    Kind expected;
  };
  const Case cases[] = {
      {std::nullopt, true, Kind::Undecided},
      {"{}", false, Kind::DefaultOptOut},
      {"{}", true, Kind::DefaultOptIn},
      {R"({"analyticsNewInstall":true})", false, Kind::DefaultOptIn},
      {R"({"analyticsNewInstall":"true"})", false, Kind::DefaultOptOut},
      {R"({"privacyPreferences":[]})", true, Kind::Entries},
      {R"({"privacyPreferences":{}})", true, Kind::Undecided},
      {R"({"privacyPreferences":[],"cliConsentShown":true})", false, Kind::Entries},
      {R"({"cliConsentShown":false,"cliConsentDeclined":false})", true, Kind::DefaultOptIn},
      {R"({"cliConsentShown":"yes","analyticsNewInstall":true})", true, Kind::Undecided},
      {R"({"cliConsentDeclined":null})", true, Kind::Undecided},
  };
  for (const Case& c : cases) {
    const std::optional<Json> settings = c.settings ? std::optional(json(*c.settings)) : std::nullopt;
    EXPECT_EQ(privacy_basis(settings ? &*settings : nullptr, c.new_install).kind, c.expected)
        << c.settings.value_or("none") << " new install " << c.new_install;
  }
}

TEST(PrivacyRules, EntryLookupAndRewrites) {
  const Json list = json(R"([5,{"id":"u1","isOptedIn":true},{"id":"u2","isOptedIn":1},{"id":"u1","isOptedIn":false}])");
  EXPECT_EQ(entry_opt_in(list, "u1"), true);  // the first entry wins
  EXPECT_EQ(entry_opt_in(list, "u2"), false);
  EXPECT_EQ(entry_opt_in(list, "u3"), std::nullopt);
  EXPECT_EQ(text(find_privacy_entry(&list, "u1")), R"({"id":"u1","isOptedIn":true})");
  EXPECT_EQ(text(find_privacy_entry(nullptr, "u1")), "none");

  EXPECT_EQ(quarn_store::to_json_text(put_privacy_entry(&list, "u1", false)),
            R"([5,{"id":"u2","isOptedIn":1},{"id":"u1","isOptedIn":false}])");
  const Json object = json("{}");
  EXPECT_EQ(quarn_store::to_json_text(put_privacy_entry_with_sync(&object, "u", true, false)),
            R"([{"id":"u","isOptedIn":true,"privacyCenterSync":"pending"}])");

  struct Mark {
    const char* list;
    bool value;
    const char* expected;
  };
  const Mark marks[] = {
      {R"([{"id":"u","isOptedIn":true}])", true, R"([{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}])"},
      {R"([{"id":"u","privacyCenterSync":"pending","isOptedIn":false}])", false,
       R"([{"id":"u","privacyCenterSync":"synced","isOptedIn":false}])"},
      {R"([{"id":"u","isOptedIn":true}])", false, "none"},
      {R"([{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}])", true, "none"},
      {R"([{"id":"u","isOptedIn":"true"}])", true, "none"},
      {R"({"id":"u"})", true, "none"},
  };
  for (const Mark& m : marks) {
    const Json value = json(m.list);
    EXPECT_EQ(text(mark_privacy_entry_synced(&value, "u", m.value)), m.expected) << m.list;
  }

  EXPECT_EQ(text(mark_new_install(nullptr)), R"({"analyticsNewInstall":true})");
  const Json kept = json(R"({"a":1,"analyticsNewInstall":false})");
  EXPECT_EQ(text(mark_new_install(&kept)), R"({"a":1,"analyticsNewInstall":true})");
  const Json marked = json(R"({"analyticsNewInstall":true})");
  EXPECT_EQ(text(mark_new_install(&marked)), "none");
  const Json array = json("[]");
  EXPECT_EQ(text(mark_new_install(&array)), "none");
  EXPECT_TRUE(is_marked_new_install(marked, false));
  EXPECT_TRUE(is_marked_new_install(array, true));
}

// "pending" always wins over the service; a synchronised choice yields to a
// different answer.
TEST(PrivacyRules, ReconcileDecisions) {
  using Kind = ReconcileDecision::Kind;
  struct Case {
    const char* settings;
    bool local;
    std::optional<bool> remote;
    Kind kind;
    bool value;
    bool explicit_;
  };
  const Case cases[] = {
      {R"({"cliConsentShown":true})", true, true, Kind::NoDecision, false, false},
      {R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})", false, true,
       Kind::Push, false, true},
      {R"({"privacyPreferences":[{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})", true, std::nullopt,
       Kind::Push, true, true},
      {R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"synced"}]})", false, true,
       Kind::RemoteDiffers, true, false},
      {R"({"privacyPreferences":[{"id":"u","isOptedIn":true}]})", true, true, Kind::InSync, true, false},
      {R"({"privacyPreferences":[{"id":"u","isOptedIn":1}]})", true, true, Kind::NoDecision, false, false},
      {R"({"privacyPreferences":[{"id":"other","isOptedIn":false}]})", true, std::nullopt, Kind::Push, true, false},
      {R"({})", false, std::nullopt, Kind::Push, false, false},
      {R"({})", false, false, Kind::InSync, false, false},
      {R"({})", false, true, Kind::RemoteDiffers, true, false},
  };
  for (const Case& c : cases) {
    const Json settings = json(c.settings);
    const ReconcileDecision d = reconcile_privacy(&settings, false, "u", c.local, c.remote);
    EXPECT_EQ(d.kind, c.kind) << c.settings;
    if (d.kind != Kind::NoDecision) {
      EXPECT_EQ(d.value, c.value) << c.settings;
      EXPECT_EQ(d.explicit_, c.explicit_) << c.settings;
    }
  }
  EXPECT_EQ(reconcile_privacy(nullptr, true, "u", true, true).kind, Kind::NoDecision);
}

using ExistingState = foundation_testing::TempDirTest;

TEST_F(ExistingState, AnyOfTheEightTracesOrAFailedLook) {
  EXPECT_FALSE(has_existing_state(temp.path()));
  EXPECT_FALSE(has_existing_state(temp / "missing"));
  for (const char* trace : {"user-settings.json", "languageConfig.json", "accounts.db", "quarn.db",
                            "install-state/install-state.db", "quarn-zeph/amplitude-device-id", "Local Storage/x",
                            "Preferences"}) {
    foundation_testing::TempDir dir;
    dir.write_file(trace, "");
    EXPECT_TRUE(has_existing_state(dir.path())) << trace;
  }
  // "install-state" as a plain file: the look fails with something other
  // than not-found, which cannot rule an earlier install out.
  temp.write_file("install-state", "");
  EXPECT_TRUE(has_existing_state(temp.path()));
}

}  // namespace
}  // namespace quarn_accounts
