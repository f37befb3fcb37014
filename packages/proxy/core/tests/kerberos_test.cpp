#include "proxy_core/kerberos.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kerberos_internal.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace proxy_core::kerberos {
namespace {

TEST(Kerberos, AMissingLibraryTellsWhatToInstall) {
  detail::library_names() = {"libquarn-no-such-gssapi.so.9"};
  const auto begun = begin_context("HTTP/proxy.corp");
  ASSERT_FALSE(begun);
  EXPECT_EQ(error_text(begun.error()),
            "Kerberos requires libgssapi-krb5-2 (Debian/Ubuntu) or krb5-libs (RHEL/Fedora). Install via 'apt install "
            "libgssapi-krb5-2' or 'dnf install krb5-libs'.");
}

TEST(Kerberos, RefusalsOfTheRealLibrary) {
  // An empty configuration and no credential cache: no ticket can be had.
  foundation_testing::TempDir folder;
  const auto config = folder.write_file("krb5.conf", "[libdefaults]\n default_realm = QUARN.TEST\n");
  setenv("KRB5_CONFIG", config.c_str(), 1);
  setenv("KRB5CCNAME", ("FILE:" + (folder / "no-cache").string()).c_str(), 1);
  const auto empty = begin_context("HTTP/");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Kerberos SPN is empty; cannot run gss_init_sec_context");

  const auto begun = begin_context("HTTP/proxy.quarn.test");
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().kind, ErrorKind::Message);
  EXPECT_TRUE(begun.error().message.starts_with("gss_init_sec_context failed: ")) << begun.error().message;
}

TEST(Kerberos, ContinuingAContextThatNeverStarted) {
  struct Foreign : Context {};
  Foreign foreign;
  const std::uint8_t token[] = {1, 2};
  EXPECT_EQ(continue_context(foreign, token).error().message,
            "negotiateContinue called on a context that was never initialised");
}

TEST(Kerberos, ErrorTextsByKind) {
  EXPECT_EQ(error_text({ErrorKind::NotSupported, ""}), "Kerberos / Negotiate is not supported on this platform");
  EXPECT_NE(error_text({ErrorKind::StoreRefused, ""}).find("VORNA_CLI_TEST_FORBID_REAL_KEYRING is set"), std::string::npos);
  EXPECT_EQ(error_text({ErrorKind::Message, "as is"}), "as is");
}

}  // namespace
}  // namespace proxy_core::kerberos
