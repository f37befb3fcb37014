#include "quarn_installs/local_copy.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using downloads_local_copy::open_local_source;
using installs_test::logged;
using installs_test::wait_outcome;

class LocalCopy : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    manifest = temp / "manifest";
    temp.write_file("manifest/release.json", "{}");
    payload = temp.write_file("manifest/sub/Editor.tar.xz", "payload bytes");
  }

  void TearDown() override {
    // The session record lives in the user's real credential store: take it out again.
    if (signed_in) (void)quarn_auth::session::clear_session();
  }

  void sign_in_as_maker() {
    auto conn = quarn_auth::open_account_directory();
    ASSERT_TRUE(conn);
    quarn_accounts::AccountRecord record;
    record.foreign_key = "installs-test-" + std::to_string(::getpid());
    record.email = "dev@vorna3d.com";
    ASSERT_TRUE(quarn_accounts::upsert_account(*conn, record));
    ASSERT_TRUE(quarn_accounts::set_active_account(*conn, "quarn", record.foreign_key));
    const auto stored = quarn_auth::session::store_session_record(record.foreign_key, R"({"accessToken": "token"})");
    if (!stored) GTEST_SKIP() << "no credential store to hold the test session";
    signed_in = true;
    ASSERT_TRUE(quarn_auth::session::is_signed_in()) << "the test account must count as signed in";
  }

  std::string file_url(const std::filesystem::path& path) const { return "file://" + path.string(); }
  std::filesystem::path destination() const { return temp / "Editor.tar.xz.download"; }

  std::filesystem::path manifest;
  std::filesystem::path payload;
  bool signed_in = false;
};

TEST_F(LocalCopy, TheEmployeeGateComesFirst) {
  const auto refused = open_local_source(file_url(payload), destination(), manifest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the local install source was refused");
  EXPECT_EQ(refused.error().code, EACCES);
  // The location is shown in its display form: the decoded path.
  EXPECT_TRUE(logged("download: refusing a local install source (the employee gate is closed), location: " +
                     quarn_releases::manifest_url::redacted_location(file_url(payload))));
}

TEST_F(LocalCopy, CopiesAPayloadInsideTheManifestFolder) {
  sign_in_as_maker();
  if (IsSkipped() || HasFatalFailure()) return;
  auto handle = start_transfer(file_url(payload), destination(), {ResumeKind::Fresh, 0}, RangeSupport::Unknown,
                               std::nullopt, manifest.string());
  ASSERT_TRUE(handle) << handle.error().message;
  ASSERT_TRUE(wait_outcome(*handle));
  EXPECT_EQ(foundation_testing::read_file(destination()), "payload bytes");
  EXPECT_EQ(transfer_progress(*handle), 13u);
  EXPECT_EQ(active_transfer_paths(), std::vector<std::filesystem::path>{destination()});

  // An empty payload, and a URL with the host localhost.
  temp.write_file("manifest/empty.bin", "");
  auto empty = open_local_source("file://localhost" + (manifest / "empty.bin").string(), destination(), manifest);
  ASSERT_TRUE(empty);
  TransferHandle empty_handle{std::move(*empty)};
  ASSERT_TRUE(wait_outcome(empty_handle));
  EXPECT_EQ(foundation_testing::read_file(destination()), "");

  // The folder reached through a link further up is accepted.
  std::filesystem::create_directory_symlink(temp.path(), temp / "up");
  auto through_link = open_local_source(file_url(temp / "up" / "manifest" / "sub" / "Editor.tar.xz"), destination(), manifest);
  EXPECT_TRUE(through_link);
}

TEST_F(LocalCopy, RefusalsOfPathsLinksAndHosts) {
  sign_in_as_maker();
  if (IsSkipped() || HasFatalFailure()) return;
  std::filesystem::create_directory_symlink(manifest, temp / "manifest-link");
  std::filesystem::create_directory_symlink(manifest / "sub", manifest / "linked-sub");
  std::filesystem::create_symlink(payload, manifest / "payload-link.tar.xz");
  std::filesystem::create_directories(manifest / "dir.tar.xz");
  const std::tuple<std::string, std::optional<std::filesystem::path>, const char*> cases[] = {
      {"file://otherhost" + payload.string(), manifest, "the URL is not a clean local path"},
      {"file://127.0.0.1" + payload.string(), manifest, "the URL is not a clean local path"},
      {file_url(payload), std::nullopt, "the row carries no manifest directory"},
      {file_url(temp / "manifest-link" / "sub" / "Editor.tar.xz"), temp / "manifest-link",
       "the payload is not a regular file inside the manifest directory"},
      {file_url(manifest / "linked-sub" / "Editor.tar.xz"), manifest,
       "the payload is not a regular file inside the manifest directory"},
      {file_url(manifest / "payload-link.tar.xz"), manifest, "the payload is not a regular file inside the manifest directory"},
      {file_url(manifest / "dir.tar.xz"), manifest, "the payload is not a regular file inside the manifest directory"},
      {file_url(manifest / ".." / "outside.zip"), manifest, "the payload is not a regular file inside the manifest directory"},
      {file_url(manifest / "missing.zip"), manifest, "the payload is not a regular file inside the manifest directory"}};
  temp.write_file("outside.zip", "x");
  for (const auto& [location, folder, reason] : cases) {
    const auto refused = open_local_source(location, destination(), folder);
    EXPECT_FALSE(refused) << location;
    EXPECT_TRUE(logged(std::string("(") + reason + ")")) << reason;
  }
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

TEST_F(LocalCopy, CancellingDeletesThePartlyCopiedFile) {
  sign_in_as_maker();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    const int fd = ::open((manifest / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
    ::close(fd);
  }
  auto copy = open_local_source(file_url(manifest / "big.bin"), destination(), manifest);
  ASSERT_TRUE(copy);
  copy->cancel->store(true);
  TransferHandle handle{std::move(*copy)};
  EXPECT_EQ(wait_outcome(handle).error(), "quarn-zeph:cancelled");
  // The copy sends its outcome first and clears its running flag right after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (transfer_running(handle) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(transfer_running(handle));
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

TEST(LocalCopyChecks, ResolveInsideAndSameFile) {
  foundation_testing::TempDir temp;
  const auto file = temp.write_file("a/b.zip", "x");
  EXPECT_EQ(downloads_local_copy::resolve_inside(temp.path(), "a/b.zip"), file);
  for (const char* bad : {"", "a", "a/../a/b.zip", "./a/b.zip", "a/missing"})
    EXPECT_FALSE(downloads_local_copy::resolve_inside(temp.path(), bad)) << bad;
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(downloads_local_copy::same_file(file, info.st_dev, info.st_ino));
  EXPECT_FALSE(downloads_local_copy::same_file(file, info.st_dev, info.st_ino + 1));
}

}  // namespace
}  // namespace quarn_installs
