#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "foundation/base64.hpp"
#include "quarn_download_integrity/digest.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace {

using namespace quarn_download_integrity;
using foundation_testing::TempDirTest;

std::string base64(const std::string& bytes) {
  return foundation::base64_encode(bytes);
}

std::string raw_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(DigestAlgorithms, NamesAreReadLoosely) {
  const struct {
    const char* name;
    std::optional<DigestAlgorithm> algorithm;
  } cases[] = {
      {" SHA-512 ", DigestAlgorithm::Sha512}, {"Sha-1", DigestAlgorithm::Sha1}, {"md5", DigestAlgorithm::Md5},
      {"sha-3-84", DigestAlgorithm::Sha384},  {"\u00a0sha256\u2003", DigestAlgorithm::Sha256},
      {"sha_512", std::nullopt},              {"sha 512", std::nullopt},       {"sha3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_algorithm(c.name), c.algorithm) << c.name;
  EXPECT_EQ(expected_hex_len("SHA-384"), 96u);
  EXPECT_EQ(expected_hex_len("crc32"), std::nullopt);
}

TEST(DigestAlgorithms, IntegrityPrefixes) {
  const struct {
    const char* value;
    std::optional<DigestAlgorithm> algorithm;
  } cases[] = {
      {"sha256-anything at all", DigestAlgorithm::Sha256},
      {"  SHA512-abc  ", DigestAlgorithm::Sha512},
      {"sha1-", std::nullopt},
      {"-sha1", std::nullopt},
      {"sha-256-abc", std::nullopt},
      {"900150983cd24fb0d6963f7d28e17f72", std::nullopt},
      {"sh a1-abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_integrity(c.value), c.algorithm) << c.value;
}

class DigestFile : public TempDirTest {};

TEST_F(DigestFile, AgreesWithTheSystemToolsAcrossChunkBoundaries) {
  std::string content(3 * 65536 + 17, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  const auto file = temp.write_file("archive.bin", content);
  for (const char* algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
    const auto tool = foundation_testing::run_child({.argv = {std::string(algorithm) + "sum", file.string()}});
    ASSERT_TRUE(tool.exited_with(0)) << tool.err;
    const auto digest = digest::digest_file(upper(algorithm), file);
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, tool.out.substr(0, tool.out.find(' '))) << algorithm;
  }
  EXPECT_EQ(digest::digest_file("sha256", temp.write_file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(DigestFile, UnknownNamesFailBeforeTheFileIsTouched) {
  for (const char* name : {"sha-256", " sha256", "crc32", ""}) {
    const auto result = digest::digest_file(name, temp / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, digest::DigestError::Kind::UnsupportedAlgorithm);
    EXPECT_EQ(result.error().text(), std::string("Unsupported hash algorithm \"") + name +
                                         "\". Expected md5, sha1, sha256, sha384, or sha512.");
  }
  const auto missing = digest::digest_file("md5", temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, digest::DigestError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  const auto folder = digest::digest_file("md5", temp.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().io, std::errc::is_a_directory);
}

TEST_F(DigestFile, VerificationOfEveryEncoding) {
  const auto file = temp.write_file("abc", "abc");
  const std::string sha512 =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
      "e2a9ac94fa54ca49f";
  const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string other256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  ASSERT_EQ(digest::digest_file("sha512", file), sha512);

  const struct {
    std::string expected;
    const char* algorithm;
    IntegrityCheck check;
  } cases[] = {
      {"sha512-" + base64(raw_bytes(sha512)), "sha512", IntegrityCheck::Verified},
      {"sha512-" + base64(sha512), "sha512", IntegrityCheck::Verified},
      {"SHA512-" + upper(sha512), "SHA-512", IntegrityCheck::Verified},
      {upper(sha256), "sha256", IntegrityCheck::Verified},
      {"  " + sha256 + "\n", "sha256", IntegrityCheck::Verified},
      {base64(raw_bytes(sha256)), "sha256", IntegrityCheck::Verified},
      {sha1, "sha1", IntegrityCheck::Verified},
      {other256, "sha256", IntegrityCheck::Mismatch},
      {"sha1-" + sha1, "sha256", IntegrityCheck::Unverifiable},
      {"sha256-" + sha256, "crc32", IntegrityCheck::Unverifiable},
      {sha256.substr(1), "sha256", IntegrityCheck::Unverifiable},
      {sha256.substr(2), "sha256", IntegrityCheck::Unverifiable},
      {"not-a-digest!", "sha256", IntegrityCheck::Unverifiable},
      {"abcdefghi", "sha256", IntegrityCheck::Unverifiable},
      {"", "sha256", IntegrityCheck::Unverifiable},
      {"sha256-" + base64(raw_bytes(sha256)).substr(0, 40), "sha256", IntegrityCheck::Unverifiable},
  };
  for (const auto& c : cases) {
    const auto known = parse_algorithm(c.algorithm);
    const auto computed = digest::digest_file(algorithm_name(known.value_or(DigestAlgorithm::Sha256)), file);
    ASSERT_TRUE(computed);
    EXPECT_EQ(verify_file(c.expected, *computed, c.algorithm), c.check) << c.expected << " as " << c.algorithm;
  }
}

TEST(NormalizeExpectedDigest, Base64OfHexTextAndOfRawBytes) {
  // 32 raw bytes that happen to be hex characters are raw bytes for sha256,
  // since sha256 needs 64 hex characters.
  const std::string hex_chars(32, 'a');
  std::string raw_hex;
  for (int i = 0; i < 32; ++i) raw_hex += "61";
  EXPECT_EQ(normalize_expected_digest(base64(hex_chars), "sha256"), raw_hex);
  // The same text read as md5 is hex text of the right length.
  EXPECT_EQ(normalize_expected_digest(base64(hex_chars), "md5"), hex_chars);
  EXPECT_EQ(normalize_expected_digest("ABCDEF", "no-such"), "abcdef");
  EXPECT_EQ(normalize_expected_digest("md5-" + std::string(32, 'F'), "MD5"), std::string(32, 'f'));
}

TEST(ExpectedSha1, PicksTheSha1Entry) {
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const struct {
    std::string text;
    std::optional<std::string> result;
  } cases[] = {
      {"sha512-" + base64(std::string(64, 'x')) + "  SHA1-" + upper(sha1), sha1},
      {"sha1-" + base64(raw_bytes(sha1)), sha1},
      {"sha1-" + base64(sha1), sha1},
      {" " + sha1 + " ", sha1},
      {"sha512-abc sha384-def", std::nullopt},
      {"sha1-", std::nullopt},
      {"", std::nullopt},
      {"sha1-" + base64(std::string(19, 'x')), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expected_sha1_hex(c.text), c.result) << c.text;
}

}  // namespace
