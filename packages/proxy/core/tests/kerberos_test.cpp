#include "proxy_core/kerberos.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation_testing/temp_dir.hpp"
#include "kerberos_internal.hpp"

namespace proxy_core::kerberos::unix {
namespace {

constexpr const char* kAdvice =
    "Kerberos requires libgssapi-krb5-2 (Debian/Ubuntu) or krb5-libs (RHEL/Fedora). Install via 'apt install "
    "libgssapi-krb5-2' or 'dnf install krb5-libs'.";

// The calls the stand-in library wrote down so far.
std::string fake_calls() {
  void* library = dlopen(QUARN_FAKE_GSSAPI, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return "(not loaded)";
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(library, "fake_gss_calls"));
  return calls != nullptr ? calls() : "(no log)";
}

TEST(Kerberos, NoLibraryGivesTheInstallAdviceWithoutTryingAgain) {
  detail::library_name() = "libquarn-no-such-gssapi.so.9";
  const auto begun = start_negotiate("HTTP/proxy.corp");
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().message, kAdvice);
  EXPECT_EQ(std::string(kAdvice).size(), 149u);
  // Installing the library now changes nothing in this process.
  detail::library_name() = QUARN_FAKE_GSSAPI;
  EXPECT_EQ(start_negotiate("HTTP/proxy.corp").error().message, kAdvice);
}

TEST(Kerberos, ALibraryMissingOneFunctionIsNoLibrary) {
  detail::library_name() = QUARN_FAKE_GSSAPI_PARTIAL;
  EXPECT_EQ(start_negotiate("HTTP/proxy.corp").error().message, kAdvice);
}

TEST(Kerberos, TheFirstStepAndTheNextContinueOneContext) {
  detail::library_name() = QUARN_FAKE_GSSAPI;
  {
    auto begun = start_negotiate("HTTP/proxy.corp");
    ASSERT_TRUE(begun) << begun.error().message;
    EXPECT_EQ(begun->first.token, (std::vector<std::uint8_t>{'t', '1'}));
    EXPECT_FALSE(begun->first.complete);
    KerberosContext& context = begun->second;
    ASSERT_TRUE(context.started());
    const std::uint8_t answer[] = {1, 2, 3};
    const auto next = negotiate_step(*context.api(), context, std::span<const std::uint8_t>(answer));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->complete);
    EXPECT_TRUE(next->token.empty());
  }
  EXPECT_EQ(fake_calls(),
            "import HTTP@proxy.corp host\n"
            "init new input=-1 mech=6 flags=6 time=4294967295\n"
            "release_name\n"
            "release_buffer\n"
            "import HTTP@proxy.corp host\n"
            "init same input=3 mech=6 flags=6 time=4294967295\n"
            "release_name\n"  // an empty output token is not released
            "delete\n");
}

TEST(Kerberos, NamesWithARealmOrWithoutAServiceAreImportedAsPrincipals) {
  detail::library_name() = QUARN_FAKE_GSSAPI;
  ASSERT_TRUE(start_negotiate("HTTP/proxy.corp@CORP.EXAMPLE"));
  ASSERT_TRUE(start_negotiate("proxy.corp"));
  const std::string calls = fake_calls();
  EXPECT_NE(calls.find("import HTTP/proxy.corp@CORP.EXAMPLE principal\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("import proxy.corp principal\n"), std::string::npos) << calls;
}

TEST(Kerberos, RefusalsCarryTheirStatusCodes) {
  detail::library_name() = QUARN_FAKE_GSSAPI;
  EXPECT_EQ(start_negotiate("").error().message, "Kerberos SPN is empty; cannot run gss_init_sec_context");
  EXPECT_EQ(fake_calls(), "");  // nothing was called for it

  ::setenv("FAKE_GSS_REFUSE_FIRST_IMPORT", "1", 1);
  ASSERT_TRUE(start_negotiate("HTTP/proxy.corp"));  // the second name form is taken
  EXPECT_NE(fake_calls().find("import HTTP@proxy.corp host\nimport HTTP/proxy.corp principal\n"), std::string::npos);
  ::unsetenv("FAKE_GSS_REFUSE_FIRST_IMPORT");

  ::setenv("FAKE_GSS_REFUSE_IMPORTS", "1", 1);
  // Both forms refused: the first one's codes are reported.
  const auto refused = start_negotiate("HTTP/other.corp");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("gss_import_name failed (gss major=0x0002")) << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with(" minor=0x00000012)")) << refused.error().message;
  ::unsetenv("FAKE_GSS_REFUSE_IMPORTS");

  ::setenv("FAKE_GSS_REFUSE_STEP", "1", 1);
  EXPECT_EQ(start_negotiate("HTTP/proxy.corp").error().message,
            "gss_init_sec_context failed (gss major=0x000D0000 minor=0x00000012)");
}

TEST(Kerberos, TheSystemLibraryRefusesWithoutATicket) {
  // An empty configuration and no credential cache: no ticket can be had.
  foundation_testing::TempDir folder;
  const auto config = folder.write_file("krb5.conf", "[libdefaults]\n default_realm = QUARN.TEST\n");
  ::setenv("KRB5_CONFIG", config.c_str(), 1);
  ::setenv("KRB5CCNAME", ("FILE:" + (folder / "no-cache").string()).c_str(), 1);
  const auto begun = start_negotiate("HTTP/proxy.quarn.test");
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().kind, ErrorKind::Message);
  EXPECT_TRUE(begun.error().message.starts_with("gss_init_sec_context failed (gss major=0x00070000 minor=0x"))
      << begun.error().message;
}

TEST(Kerberos, ErrorTextsByKind) {
  EXPECT_EQ(error_text({ErrorKind::NotSupported, ""}), "Kerberos / Negotiate is not supported on this platform");
  EXPECT_NE(error_text({ErrorKind::StoreRefused, ""}).find("VORNA_CLI_TEST_FORBID_REAL_KEYRING is set"), std::string::npos);
  EXPECT_EQ(error_text({ErrorKind::Message, "as is"}), "as is");
}

}  // namespace
}  // namespace proxy_core::kerberos::unix
