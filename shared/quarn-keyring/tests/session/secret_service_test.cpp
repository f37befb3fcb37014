#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>

#include "front.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_keyring/keyring.hpp"
#include "quarn_keyring/secret_service.hpp"
#include "foundation_testing/child_process.hpp"

namespace {

namespace ss = quarn_keyring::secret_service;
using foundation_testing::run_child;

// secret-tool plays the other program that shares the store.
foundation_testing::ChildResult secret_tool(std::vector<std::string> arguments, std::string input = {}) {
  arguments.insert(arguments.begin(), "secret-tool");
  return run_child({.argv = arguments, .environment = std::nullopt, .stdin_data = std::move(input),
                    .deadline = std::chrono::seconds(10)});
}

void other_program_stores(const std::string& service, const std::string& account, const std::string& value) {
  auto stored = secret_tool({"store", "--label=other program", "service", service, "username", account}, value);
  ASSERT_TRUE(stored.exited_with(0)) << stored.err;
}

std::optional<std::string> other_program_reads(const std::string& service, const std::string& account) {
  auto found = secret_tool({"lookup", "service", service, "username", account});
  if (!found.exited_with(0)) return std::nullopt;
  return found.out;
}

std::size_t items_of(const std::string& service, const std::string& account) {
  auto found = secret_tool({"search", "--all", "service", service, "username", account});
  std::size_t items = 0;
  for (std::size_t at = 0; (at = found.out.find("[/", at)) != std::string::npos; ++at) ++items;
  return items;
}

TEST(SecretService, StoreLookupReplaceAndClear) {
  ASSERT_TRUE(ss::store("svc", "user:1", "first"));
  ASSERT_TRUE(ss::store("svc", "user:1", "second"));
  EXPECT_EQ(ss::lookup("svc", "user:1").value(), "second");
  EXPECT_EQ(items_of("svc", "user:1"), 1u);
  EXPECT_EQ(other_program_reads("svc", "user:1"), "second");
  EXPECT_EQ(ss::clear("svc", "user:1").value(), true);
  EXPECT_EQ(ss::lookup("svc", "user:1").value(), std::nullopt);
  EXPECT_EQ(ss::clear("svc", "user:1").value(), false);
}

TEST(SecretService, EmptyAndNulValues) {
  ASSERT_TRUE(ss::store("svc", "empty", ""));
  EXPECT_EQ(ss::lookup("svc", "empty").value(), "");
  using namespace std::string_view_literals;
  EXPECT_EQ(ss::store("svc", "nul", "a\0b"sv).error().message, "the secret contains a NUL byte and cannot be stored");
  EXPECT_EQ(ss::lookup("svc", "bad\0account"sv).error().message, "the text holds a NUL character at position 3");
  EXPECT_EQ(ss::lookup("svc", "nul").value(), std::nullopt);
}

TEST(SecretService, ItemsOfOtherProgramsAreReadReplacedAndDeleted) {
  other_program_stores("svc", "shared", "theirs");
  EXPECT_EQ(ss::lookup("svc", "shared").value(), "theirs");
  ASSERT_TRUE(ss::store("svc", "shared", "ours"));
  EXPECT_EQ(other_program_reads("svc", "shared"), "ours");
  EXPECT_EQ(items_of("svc", "shared"), 1u) << secret_tool({"search", "--all", "service", "svc", "username", "shared"}).out;
  EXPECT_EQ(ss::clear("svc", "shared").value(), true);
  EXPECT_EQ(other_program_reads("svc", "shared"), std::nullopt);
}

// A chunked value as the other program writes it.
void other_program_stores_chunked(const std::string& account, const std::vector<std::string>& chunks) {
  std::string whole;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    other_program_stores("vorna", quarn_keyring::detail::chunk_account(account, "gen7", i), chunks[i]);
    whole += chunks[i];
  }
  other_program_stores("vorna", account,
                       R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"gen7","chunks":)" +
                           std::to_string(chunks.size()) + R"(,"length":)" +
                           std::to_string(quarn_keyring::detail::utf16_length(whole)) + R"(,"checksum":")" +
                           quarn_keyring::detail::fnv1a_utf16_hex(whole) + R"("})");
}

TEST(CredentialStore, UsesTheSecretServiceAndReadsChunkedValues) {
  EXPECT_TRUE(quarn_keyring::probe_store("vorna"));
  ASSERT_TRUE(quarn_keyring::write_secret("vorna", "auth-tokens:a", R"({"accessToken":"t"})"));
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:a"), R"({"accessToken":"t"})");

  other_program_stores_chunked("auth-tokens:b", {"{\"accessToken\":\"long", "-token-\xC3\xA9", "-tail\"}"});
  EXPECT_EQ(quarn_keyring::read_secret("vorna", "auth-tokens:b").value(), "{\"accessToken\":\"long-token-\xC3\xA9-tail\"}");

  // Writing over it leaves one whole value and no chunks.
  ASSERT_TRUE(quarn_keyring::write_secret("vorna", "auth-tokens:b", "whole"));
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:b"), "whole");
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:b--chunk--gen7--0"), std::nullopt);
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:b--chunk--gen7--2"), std::nullopt);

  // Deleting a chunked value removes every entry.
  other_program_stores_chunked("auth-tokens:c", {"abc", "def"});
  EXPECT_EQ(quarn_keyring::delete_secret("vorna", "auth-tokens:c").value(), true);
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:c"), std::nullopt);
  EXPECT_EQ(other_program_reads("vorna", "auth-tokens:c--chunk--gen7--1"), std::nullopt);
  EXPECT_EQ(quarn_keyring::delete_secret("vorna", "auth-tokens:c").value(), false);
}

// Re-run by the test below with a session bus that is not there.
TEST(NoSecretServiceChild, FallsBackToTheKernelKeyring) {
  const char* account = std::getenv("QUARN_FALLBACK_ACCOUNT");
  if (!account) GTEST_SKIP() << "runs only as the child of NoSecretService";
  ASSERT_TRUE(quarn_keyring::write_secret("quarn-test-fallback", account, "kept in the kernel"));
  // The kernel keyring holds it, the Secret Service never saw it.
  EXPECT_EQ(quarn_keyring::kernel::lookup("quarn-test-fallback", account).value(), "kept in the kernel");
  EXPECT_EQ(quarn_keyring::read_secret("quarn-test-fallback", account).value(), "kept in the kernel");
  EXPECT_EQ(quarn_keyring::delete_secret("quarn-test-fallback", account).value(), true);
}

TEST(NoSecretService, TheKernelKeyringServesTheProcess) {
  std::string account = "fallback-" + std::to_string(::getpid());
  for (const char* bus : {"unix:path=/nonexistent/quarn-test-bus", ""}) {
    std::vector<std::string> environment = {"QUARN_KEYRING_SESSION=1", "QUARN_FALLBACK_ACCOUNT=" + account,
                                            "PATH=" + std::string(std::getenv("PATH")),
                                            "HOME=" + std::string(std::getenv("HOME")),
                                            "XDG_RUNTIME_DIR=/nonexistent/quarn-test-runtime"};
    if (*bus) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(bus));
    // A sanitizer build's child keeps the run's sanitizer settings.
    if (const char* tsan = std::getenv("TSAN_OPTIONS")) environment.push_back("TSAN_OPTIONS=" + std::string(tsan));
    auto child = run_child({.argv = {foundation_testing::self_executable(),
                                     "--gtest_filter=NoSecretServiceChild.FallsBackToTheKernelKeyring"},
                            .environment = environment,
                            .deadline = std::chrono::seconds(20)});
    EXPECT_TRUE(child.exited_with(0)) << bus << "\n" << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  }
  EXPECT_EQ(other_program_reads("quarn-test-fallback", account), std::nullopt);
}

// Re-run by the test below where libsecret cannot be loaded.
TEST(NoLibsecretChild, FallsBackToTheKernelKeyring) {
  const char* account = std::getenv("QUARN_FALLBACK_ACCOUNT");
  if (!account) GTEST_SKIP() << "runs only as the child of NoLibsecret";
  EXPECT_EQ(ss::load_library().error().message,
            "libsecret-1.so.0 is not installed, so the Linux keyring (Secret Service) is unavailable on this machine");
  EXPECT_EQ(ss::lookup("svc", "a").error().message,
            "libsecret-1.so.0 is not installed, so the Linux keyring (Secret Service) is unavailable on this machine");
  ASSERT_TRUE(quarn_keyring::write_secret("quarn-test-fallback", account, "kept in the kernel"));
  EXPECT_EQ(quarn_keyring::kernel::lookup("quarn-test-fallback", account).value(), "kept in the kernel");
  EXPECT_EQ(quarn_keyring::delete_secret("quarn-test-fallback", account).value(), true);
}

TEST(NoLibsecret, TheKernelKeyringServesTheProcess) {
  // Hide the library from a child: in a mount namespace of its own, the
  // library file is covered by an empty one.
  void* handle = dlopen("libsecret-1.so.0", RTLD_LAZY);
  ASSERT_NE(handle, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(dlsym(handle, "secret_password_free"), &info), 0);
  char library[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, library), nullptr);
  auto probe = run_child({.argv = {"unshare", "--mount", "true"}, .deadline = std::chrono::seconds(10)});
  if (!probe.exited_with(0)) GTEST_SKIP() << "no mount namespaces here: " << probe.err;

  std::string account = "no-libsecret-" + std::to_string(::getpid());
  std::vector<std::string> environment = {"QUARN_KEYRING_SESSION=1", "QUARN_FALLBACK_ACCOUNT=" + account,
                                          "PATH=" + std::string(std::getenv("PATH"))};
  auto child = run_child({.argv = {"unshare", "--mount", "sh", "-c",
                                   "mount --bind /dev/null \"$0\" && exec \"$1\" \"$2\"", library,
                                   foundation_testing::self_executable(),
                                   "--gtest_filter=NoLibsecretChild.FallsBackToTheKernelKeyring"},
                          .environment = environment,
                          .deadline = std::chrono::seconds(20)});
  EXPECT_TRUE(child.exited_with(0)) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
