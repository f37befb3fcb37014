#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string random_bytes(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::mt19937 random(seed);
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

std::string tool_digest(const char* algorithm, const std::filesystem::path& file) {
  const auto tool = foundation_testing::run_child({.argv = {std::string(algorithm) + "sum", file.string()}});
  EXPECT_TRUE(tool.exited_with(0)) << tool.err;
  return tool.out.substr(0, tool.out.find(' '));
}

TEST_F(DigestFile, AgreesWithTheSystemToolsAcrossChunkBoundaries) {
  // Sizes around the read chunk (1 MiB): one short chunk, exactly one, one
  // and a byte, several and a tail.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t size : {kMiB - 1, kMiB, kMiB + 1, 2 * kMiB, 3 * kMiB + 17}) {
    const auto file = temp.write_file("archive-" + std::to_string(size), random_bytes(size, static_cast<unsigned>(size)));
    for (const char* algorithm : {"md5", "sha256"}) {
      const auto digest = digest::digest_file(upper(algorithm), file);
      ASSERT_TRUE(digest) << digest.error().text();
      EXPECT_EQ(*digest, tool_digest(algorithm, file)) << algorithm << " of " << size << " bytes";
    }
  }
  const auto file = temp.write_file("archive.bin", random_bytes(3 * 65536 + 17, 7));
  for (const char* algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
    const auto digest = digest::digest_file(upper(algorithm), file);
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, tool_digest(algorithm, file)) << algorithm;
  }
  EXPECT_EQ(digest::digest_file("sha256", temp.write_file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(DigestFile, FedInPiecesItGivesTheWholeFilesDigest) {
  const std::string content = random_bytes(300000, 11);
  const auto file = temp.write_file("pieces.bin", content);
  const auto bytes = [&](std::size_t from, std::size_t to) {
    return std::span(reinterpret_cast<const std::uint8_t*>(content.data()) + from, to - from);
  };
  for (const char* algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
    auto digest = digest::Digest::start(upper(algorithm));
    ASSERT_TRUE(digest);
    // Uneven pieces, an empty one among them.
    const std::size_t cuts[] = {0, 1, 1, 4096, 70000, 65536 * 3, 299999, 300000};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) digest->update(bytes(cuts[i], cuts[i + 1]));
    EXPECT_EQ(digest->length(), 300000u);
    EXPECT_EQ(digest->finish(), digest::digest_file(algorithm, file).value()) << algorithm;
    // After finish the digest starts afresh.
    EXPECT_EQ(digest->length(), 0u);
  }
  EXPECT_EQ(digest::Digest::start("sha-256").error().kind, digest::DigestError::Kind::UnsupportedAlgorithm);
}

TEST_F(DigestFile, ABackgroundDigestGivesTheSameDigestAsTheFile) {
  // Several buffers' worth, in pieces smaller and larger than a buffer, with
  // a file's first bytes fed from its descriptor first, as a resumed
  // download does.
  const std::string content = random_bytes(5 * (std::size_t{1} << 20) + 3, 13);
  const auto file = temp.write_file("large.bin", content);
  const auto expected = digest::digest_file("sha256", file).value();
  const auto at = [&](std::size_t offset, std::size_t size) {
    return std::span(reinterpret_cast<const std::uint8_t*>(content.data()) + offset, size);
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{777777}}) {
    auto digest = digest::BackgroundDigest::start("SHA256");
    ASSERT_TRUE(digest);
    ASSERT_TRUE(digest->update_from_file(fd, prefix));
    std::size_t offset = prefix;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{65536}, std::size_t{3} << 20, std::size_t{100}}) {
      digest->update(at(offset, piece));
      offset += piece;
    }
    digest->update(at(offset, content.size() - offset));
    EXPECT_EQ(digest->length(), content.size());
    EXPECT_EQ(digest->finish(), expected) << prefix;
    // Starts afresh, and can be fed again.
    digest->update(at(0, 0));
    EXPECT_EQ(digest->finish(), digest::digest_file("sha256", temp.write_file("empty", "")).value());
  }
  ::close(fd);
  EXPECT_EQ(digest::BackgroundDigest::start("crc32").error().kind, digest::DigestError::Kind::UnsupportedAlgorithm);
}

TEST_F(DigestFile, AFilesFirstBytesAreFedFromItsDescriptor) {
  const std::string content = random_bytes(2500000, 5);
  const auto file = temp.write_file("partial.bin", content);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, std::size_t{2400000}}) {
    auto from_file = digest::Digest::start("sha256").value();
    ASSERT_TRUE(from_file.update_from_file(fd, prefix));
    from_file.update(std::span(reinterpret_cast<const std::uint8_t*>(content.data()) + prefix, content.size() - prefix));
    EXPECT_EQ(from_file.finish(), digest::digest_file("sha256", file).value()) << prefix;
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123) << "the file position stays";
  auto too_long = digest::Digest::start("sha256").value();
  const auto shorter = too_long.update_from_file(fd, content.size() + 1);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().kind, digest::DigestError::Kind::Io);
  ::close(fd);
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
