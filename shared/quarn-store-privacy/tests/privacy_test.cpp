#include "quarn_store/privacy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using Decision = PrivacySyncDecision::Kind;

class Privacy : public quarn_testing::ConfigHomeTest {
 protected:
  // A trace of an earlier install that is not the settings file itself.
  void earlier_install() const { temp.write_file("vornaquarn/accounts.db", ""); }
  std::string settings() const { return read_file(document("user-settings")); }
};

// The rule on a document as files on disk say it, for user "u".
TEST_F(Privacy, OptInRule) {
  struct Case {
    const char* name;
    std::optional<std::string> document;  // none: no file
    bool earlier;
    bool set_aside;
    bool expected;
  };
  const Case cases[] = {
      {"new machine", std::nullopt, false, false, true},
      {"older install, nothing recorded", std::nullopt, true, false, false},
      {"marked new install", R"({"analyticsNewInstall":true,"cliConsentDeclined":false})", true, false, true},
      {"command-line consent shown", R"({"analyticsNewInstall":true,"cliConsentShown":true})", true, false, false},
      {"command-line consent as text", R"({"analyticsNewInstall":true,"cliConsentShown":"yes"})", true, false, false},
      {"a set-aside copy", R"({"analyticsNewInstall":true})", true, true, false},
      {"first entry wins", R"({"privacyPreferences":[{"id":"u","isOptedIn":true},{"id":"u","isOptedIn":false}]})",
       true, false, true},
      {"entry of a number", R"({"privacyPreferences":[{"id":"u","isOptedIn":1}]})", true, false, false},
      {"no entry for the user", R"({"analyticsNewInstall":true,"privacyPreferences":[]})", true, false, false},
      {"preferences not an array", R"({"analyticsNewInstall":true,"privacyPreferences":{}})", true, false, false},
      {"malformed", R"({"analyticsNewInstall":true)", true, false, false},
      {"repeated key", R"({"analyticsNewInstall":true,"analyticsNewInstall":true})", true, false, false},
      {"not an object", "[true]", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    if (c.document) put("user-settings", *c.document);
    if (c.earlier) earlier_install();
    if (c.set_aside) put("user-settings.json.corrupt-1-0", "{");
    EXPECT_EQ(privacy_opted_in("u"), c.expected);
  }
}

TEST_F(Privacy, NewInstallMarkerAndItsRule) {
  EXPECT_TRUE(privacy_opted_in("anyone"));
  EXPECT_TRUE(mark_new_install(config()));
  EXPECT_EQ(settings(), R"({"analyticsNewInstall":true})");
  EXPECT_TRUE(privacy_opted_in("anyone"));
  // The settings file is itself a trace of an earlier install.
  EXPECT_FALSE(mark_new_install(config()));

  fs::remove(document("user-settings"));
  earlier_install();
  EXPECT_FALSE(mark_new_install(config()));
  EXPECT_FALSE(fs::exists(document("user-settings")));
}

TEST_F(Privacy, RecordingChoices) {
  put("user-settings", R"({"privacyPreferences":[{"id":"u1","isOptedIn":true},7,{"id":"u1","isOptedIn":false}],"x":1})");
  ASSERT_TRUE(record_privacy_opt_out("u1"));
  EXPECT_EQ(settings(),
            R"({"privacyPreferences":[7,{"id":"u1","isOptedIn":false,"privacyCenterSync":"pending"}],"x":1})");
  EXPECT_EQ(to_json_text(*privacy_preference("u1")), R"({"id":"u1","isOptedIn":false,"privacyCenterSync":"pending"})");
  EXPECT_EQ(privacy_preference("u2"), std::nullopt);

  put("user-settings", R"({"privacyPreferences":{"id":"u1"}})");
  EXPECT_FALSE(privacy_opted_in("u1"));
  ASSERT_TRUE(set_privacy_opt_in("u1", true));
  EXPECT_EQ(settings(), R"({"privacyPreferences":[{"id":"u1","isOptedIn":true}]})");

  // Written over a malformed file once it is copied aside.
  put("user-settings", "{");
  ASSERT_TRUE(set_privacy_opt_in("anonymous", false));
  EXPECT_EQ(settings(), R"({"privacyPreferences":[{"id":"anonymous","isOptedIn":false}]})");

  quiesce_writes();
  EXPECT_FALSE(record_privacy_opt_out("u1"));
}

TEST_F(Privacy, ReconcileOnTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<bool> answer;
    PrivacySyncDecision decision;
    std::optional<std::string> after;  // none: unchanged
  };
  const Case cases[] = {
      {"pending wins", R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})", true,
       {Decision::KeepNo, true}, std::nullopt},
      {"synced yields to the service",
       R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"synced"},{"id":"v","isOptedIn":true}]})",
       true, {Decision::Adopt, true},
       R"({"privacyPreferences":[{"id":"v","isOptedIn":true},{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})"},
      {"in sync gains the mark", R"({"privacyPreferences":[{"id":"u","isOptedIn":true}]})", true,
       {Decision::InSync, true}, R"({"privacyPreferences":[{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})"},
      {"no entry, no answer", R"({"a":1})", std::nullopt, {Decision::KeepNo, false}, std::nullopt},
      {"no entry, a different answer", R"({"a":1})", true, {Decision::Adopt, true},
       R"({"a":1,"privacyPreferences":[{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})"},
      {"no document, the same answer", std::nullopt, false, {Decision::InSync, false}, std::nullopt},
      {"no document, a different answer", std::nullopt, true, {Decision::Adopt, true},
       R"({"privacyPreferences":[{"id":"u","isOptedIn":true,"privacyCenterSync":"synced"}]})"},
      {"command-line consent", R"({"analyticsNewInstall":true,"cliConsentShown":true})", true,
       {Decision::Undecided, false}, std::nullopt},
      {"entry of a number", R"({"privacyPreferences":[{"id":"u","isOptedIn":1}]})", true, {Decision::Undecided, false},
       std::nullopt},
      {"not an object", "[]", true, {Decision::Undecided, false}, std::nullopt},
      {"malformed", "{", true, {Decision::Undecided, false}, std::nullopt},
      {"repeated key", R"({"a":1,"a":2})", true, {Decision::Undecided, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    earlier_install();
    if (c.before) put("user-settings", *c.before);
    EXPECT_EQ(reconcile_privacy_choice("u", c.answer), c.decision);
    if (c.after) {
      EXPECT_EQ(settings(), *c.after);
    } else if (c.before) {
      EXPECT_EQ(settings(), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(document("user-settings")));
    }
    EXPECT_EQ(fs::exists(config() / "user-settings.json.lock"), false);
  }
  EXPECT_EQ((PrivacySyncDecision{Decision::Adopt, true}.packed()), 0x0102);
}

TEST_F(Privacy, ASetAsideCopyWithoutAnEntryDecidesNothing) {
  earlier_install();
  put("user-settings.json.corrupt-5-0", "{");
  put("user-settings", R"({"analyticsNewInstall":true})");
  EXPECT_EQ(reconcile_privacy_choice("u", true), (PrivacySyncDecision{Decision::Undecided, false}));
  EXPECT_EQ(settings(), R"({"analyticsNewInstall":true})");
  // With an entry the set-aside copy does not matter.
  put("user-settings", R"({"privacyPreferences":[{"id":"u","isOptedIn":true}]})");
  EXPECT_EQ(reconcile_privacy_choice("u", false), (PrivacySyncDecision{Decision::Adopt, false}));
}

TEST_F(Privacy, MarkSynced) {
  put("user-settings", R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})");
  EXPECT_FALSE(mark_privacy_synced("u", true));
  EXPECT_EQ(settings(), R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"pending"}]})");
  EXPECT_TRUE(mark_privacy_synced("u", false));
  EXPECT_EQ(settings(), R"({"privacyPreferences":[{"id":"u","isOptedIn":false,"privacyCenterSync":"synced"}]})");
  EXPECT_FALSE(mark_privacy_synced("u", false));  // nothing left to change
  put("user-settings", "{");
  EXPECT_FALSE(mark_privacy_synced("u", false));
  EXPECT_EQ(settings(), "{");
  EXPECT_FALSE(fs::exists(config() / "user-settings.json.corrupt-0-0"));
}

// Two processes write the same document through its lock: one records
// choices, the other adopts the service's answers. No entry is lost.
TEST_F(Privacy, TwoProcessesLoseNoEntry) {
  earlier_install();
  constexpr int kRounds = 25;
  auto start = [&](const char* role) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string("PRIVACY_CHILD_ROLE=") + role);
    return std::make_unique<foundation_testing::BackgroundChild>(foundation_testing::ChildOptions{
        .argv = {foundation_testing::self_executable(), "--gtest_filter=PrivacyChild.Writer"},
        .environment = environment});
  };
  auto recorder = start("record");
  auto reconciler = start("reconcile");
  for (auto* child : {recorder.get(), reconciler.get()}) {
    const auto result = child->wait(std::chrono::seconds(60));
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  }
  const Json document = *parse_json(settings());
  const Json& entries = document.at("privacyPreferences");
  ASSERT_EQ(entries.size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(to_json_text(*privacy_preference("r" + std::to_string(i))),
              R"({"id":"r)" + std::to_string(i) + R"(","isOptedIn":false,"privacyCenterSync":"pending"})");
    EXPECT_EQ(to_json_text(*privacy_preference("s" + std::to_string(i))),
              R"({"id":"s)" + std::to_string(i) + R"(","isOptedIn":true,"privacyCenterSync":"synced"})");
  }
}

TEST(PrivacyChild, Writer) {
  const char* role = std::getenv("PRIVACY_CHILD_ROLE");
  if (role == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  for (int i = 0; i < 25; ++i) {
    if (std::string(role) == "record") {
      ASSERT_TRUE(record_privacy_opt_out("r" + std::to_string(i)));
    } else {
      ASSERT_EQ(reconcile_privacy_choice("s" + std::to_string(i), true), (PrivacySyncDecision{Decision::Adopt, true}));
    }
  }
}

}  // namespace
}  // namespace quarn_store
