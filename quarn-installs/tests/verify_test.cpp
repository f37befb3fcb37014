#include "quarn_installs/verify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/base64.hpp"
#include "foundation/hex.hpp"
#include "quarn_download_integrity/digest.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

constexpr const char* kMismatch =
    "The downloaded file failed its integrity check and may be corrupted. Remove it and download again.";
constexpr const char* kUncomputable = "Unable to verify the downloaded file's integrity. Remove it and download again.";

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return foundation::base64_encode(bytes);
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  return foundation::hex_decode(hex).value();
}

class Verification : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    file = temp.write_file("Editor.tar.xz", std::string(1049000, 'e'));
    md5 = *quarn_download_integrity::digest::digest_file("md5", file);
    sha512 = *quarn_download_integrity::digest::digest_file("sha512", file);
  }
  std::filesystem::path file;
  std::string md5;
  std::string sha512;
};

TEST_F(Verification, OnlyAMatchingChecksumPasses) {
  std::string upper = md5;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {md5, nullptr},
      {" " + upper + " ", nullptr},
      {"sha512-" + base64(from_hex(sha512)), nullptr},
      {"md5-" + std::string(32, '0'), kMismatch},
      {"crc32-abcdef", kUncomputable},
      {std::nullopt, kUncomputable},
      {"   ", kUncomputable},
      {"sha1-" + md5, kUncomputable},  // the expected text cannot be read as a sha1
      {md5.substr(1), kUncomputable}};
  for (const auto& [checksum, failure] : cases) {
    const auto result = verify_download(file, checksum, std::nullopt, true);
    EXPECT_EQ(result.verified(), failure == nullptr) << checksum.value_or("(none)");
    if (failure != nullptr) {
      EXPECT_EQ(result.message, failure) << checksum.value_or("(none)");
    }
  }
  EXPECT_TRUE(installs_test::logged("checksum mismatch for " + file.string() + ": expected md5-"));
  EXPECT_TRUE(installs_test::logged("could not compute crc32 digest for " + file.string() + " — rejecting (fail closed)"));
  EXPECT_EQ(verify_download(temp / "missing", md5, std::nullopt, true).message, kUncomputable);
}

TEST_F(Verification, AMatchingChecksumDecidesAndASizeDifferenceIsOnlyLogged) {
  using enum VerifyKind;
  const std::pair<std::uint64_t, VerifyKind> cases[] = {{0, Verified},
                                                        {1049000, Verified},
                                                        {1048576, Verified},  // within the named kibibyte
                                                        {1048575, VerifiedWithSizeDifference},
                                                        {1049001, VerifiedWithSizeDifference},
                                                        {1049600, VerifiedWithSizeDifference}};
  for (const auto& [expected, kind] : cases) EXPECT_EQ(verify_download(file, md5, expected, true).kind, kind) << expected;
  const auto small = temp.write_file("small", std::string(1001, 's'));
  const auto small_md5 = *quarn_download_integrity::digest::digest_file("md5", small);
  const auto accepted = verify_download(small, small_md5, 1000, true);
  EXPECT_TRUE(accepted.verified());
  EXPECT_TRUE(accepted.message.empty());
  EXPECT_TRUE(installs_test::logged("size mismatch for " + small.string() +
                                    ": expected 1000 bytes, found 1001 — accepting (log mode)"));
  // A matching size never rescues a checksum that fails or cannot be used.
  EXPECT_EQ(verify_download(small, "md5-" + std::string(32, '0'), 1001, true).message, kMismatch);
  EXPECT_EQ(verify_download(small, std::nullopt, 1001, true).message, kUncomputable);
  EXPECT_EQ(verify_download(small, small_md5.substr(1), 1001, true).message, kUncomputable);
  EXPECT_EQ(verify_download(temp / "missing", small_md5, 1001, true).message, kUncomputable);
}

TEST_F(Verification, TheRemoteFlagDoesNotSwitchChecksOff) {
  ::setenv("QUARN_FEATURE_FLAGS_JSON", R"({"modules-checksum-validation": false})", 1);
  EXPECT_EQ(verify_download(file, "md5-" + std::string(32, '0'), std::nullopt, false).message, kMismatch);
  EXPECT_EQ(verify_download(file, std::nullopt, std::nullopt, false).message, kUncomputable);
  EXPECT_TRUE(verify_download(file, md5, std::nullopt, false).verified());
  EXPECT_TRUE(installs_test::logged("feature flag asks to skip module checksums; they are checked all the same"));
}

TEST_F(Verification, ArtifactDigestsAndTheRegistry) {
  EXPECT_EQ(artifact_digest(md5), "md5:" + md5);
  EXPECT_EQ(artifact_digest("sha512-" + base64(from_hex(sha512))), "sha512:" + sha512);
  EXPECT_FALSE(artifact_digest("  "));
  EXPECT_FALSE(artifact_digest("crc32-abc"));
  EXPECT_TRUE(parse_artifact_digest("sha1:" + std::string(40, 'A')));
  EXPECT_EQ(parse_artifact_digest("SHA-256:" + std::string(64, 'b')), std::pair(std::string("sha256"), std::string(64, 'b')));
  for (const auto& bad : {"sha1:" + std::string(39, 'a'), "sha1:" + std::string(41, 'a'), "sha1" + std::string(40, 'a'),
                          "crc:" + std::string(8, 'a'), "md5:" + std::string(31, 'a') + "g"})
    EXPECT_FALSE(parse_artifact_digest(bad)) << bad;
  EXPECT_EQ(file_digest_hex(file, "SHA-512"), sha512);
  EXPECT_FALSE(file_digest_hex(file, "crc32"));
  EXPECT_FALSE(file_digest_hex(temp / "missing", "md5"));

  EXPECT_FALSE(recorded_artifact_digest(file));
  record_artifact_digest(file, artifact_digest(md5));
  EXPECT_EQ(recorded_artifact_digest(file), "md5:" + md5);
  record_artifact_digest(file, std::nullopt);
  EXPECT_FALSE(recorded_artifact_digest(file));
  record_artifact_digest(file, "md5:" + md5);
  forget_artifact_digest(file);
  EXPECT_FALSE(recorded_artifact_digest(file));
}

}  // namespace
}  // namespace quarn_installs
