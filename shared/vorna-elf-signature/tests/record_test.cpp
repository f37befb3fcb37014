#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "foundation_testing/temp_dir.hpp"
#include "vorna_elf_signature/digest.hpp"
#include "vorna_elf_signature/io.hpp"
#include "vorna_elf_signature/payload.hpp"

namespace ves = vorna_elf_signature;
using foundation_testing::TempDirTest;

namespace {

std::vector<std::uint8_t> record_of(std::string_view attributes, std::string_view entries, std::uint8_t count) {
  std::vector<std::uint8_t> record(2048, 0);
  std::string head = "VSIG";
  head += '\x01';
  head += static_cast<char>(attributes.size() & 0xFF);
  head += static_cast<char>(attributes.size() >> 8);
  head += attributes;
  head += static_cast<char>(count);
  head += entries;
  std::memcpy(record.data(), head.data(), std::min(head.size(), record.size()));
  return record;
}

std::string entry(char id_byte, std::uint8_t algorithm, std::string_view signature) {
  std::string out(16, id_byte);
  out += static_cast<char>(algorithm);
  out += static_cast<char>(signature.size() & 0xFF);
  out += static_cast<char>(signature.size() >> 8);
  out += signature;
  return out;
}

}  // namespace

TEST(SignatureRecord, ParsesAttributesAndEntries) {
  auto record = record_of("product=cli\nhardened=1\nnote=a b=c\n", entry('\x11', 1, "sig-one") + entry('\x22', 3, "x"), 2);
  auto payload = ves::payload::parse(record);
  ASSERT_TRUE(payload.has_value()) << payload.error().text();
  EXPECT_EQ(payload->attribute("product"), std::optional<std::string>("cli"));
  EXPECT_EQ(payload->attribute("note"), std::optional<std::string>("a b=c"));
  EXPECT_EQ(payload->attribute("missing"), std::nullopt);
  EXPECT_EQ(payload->attribute_block, "product=cli\nhardened=1\nnote=a b=c\n");
  ASSERT_EQ(payload->signatures.size(), 2u);
  EXPECT_EQ(payload->signatures[0].key_id[15], 0x11);
  EXPECT_EQ(payload->signatures[0].algorithm, 1);
  EXPECT_EQ(std::string(payload->signatures[0].signature.begin(), payload->signatures[0].signature.end()), "sig-one");
  EXPECT_EQ(payload->signatures[1].algorithm, 3);

  auto empty = ves::payload::parse(record_of("", "", 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->signatures.empty());
}

TEST(SignatureRecord, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
  };
  auto bad_magic = record_of("product=cli\n", entry('\x11', 1, "s"), 1);
  bad_magic[0] = 'X';
  auto bad_version = record_of("product=cli\n", entry('\x11', 1, "s"), 1);
  bad_version[4] = 2;
  auto trailing = record_of("product=cli\n", entry('\x11', 1, "s"), 1);
  trailing[2047] = 1;
  auto block_too_long = record_of("product=cli\n", "", 0);
  block_too_long[5] = 0xFF;
  block_too_long[6] = 0x0F;
  const Case cases[] = {
      {"magic", bad_magic},
      {"version", bad_version},
      {"bytes after the entries", trailing},
      {"block past the end", block_too_long},
      {"unterminated attribute", record_of("product=cli", "", 0)},
      {"attribute without name", record_of("=cli\n", "", 0)},
      {"attribute without equals", record_of("product\n", "", 0)},
      {"repeated attribute", record_of("product=cli\nproduct=editor\n", "", 0)},
      {"control character in a value", record_of("product=c\tli\n", "", 0)},
      {"invalid UTF-8 in a value", record_of("product=\xFF\n", "", 0)},
      {"space in a name", record_of("pro duct=cli\n", "", 0)},
      {"empty signature", record_of("", entry('\x11', 1, ""), 1)},
      {"entry past the end", record_of("", entry('\x11', 1, std::string(2100, 's')), 1)},
      {"count above the entries", record_of("", entry('\x11', 1, "s"), 2)},
      {"too short", std::vector<std::uint8_t>{'V', 'S'}},
  };
  for (const auto& c : cases) EXPECT_FALSE(ves::payload::parse(c.record).has_value()) << c.name;
}

class FileDigest : public TempDirTest {};

TEST_F(FileDigest, LeavesTheSectionOutAndNeverMovesTheDescriptor) {
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 7 % 251);
  auto path = temp.write_file("file", content);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);

  auto sha = [](std::string_view bytes) {
    ves::digest::Digest d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
  };
  struct Case {
    std::optional<ves::elf::SectionRange> leave_out;
    std::string expected;
  };
  const std::uint64_t mid = 2 * 1024 * 1024 - 3;
  const Case cases[] = {
      {std::nullopt, content},
      {ves::elf::SectionRange{mid, 2048}, content.substr(0, mid) + content.substr(mid + 2048)},
      {ves::elf::SectionRange{0, 2048}, content.substr(2048)},
      {ves::elf::SectionRange{content.size() - 2048, 2048}, content.substr(0, content.size() - 2048)},
  };
  for (const auto& c : cases) {
    auto digest = ves::digest::digest_file(fd, content.size(), c.leave_out);
    ASSERT_TRUE(digest.has_value()) << digest.error().text();
    EXPECT_EQ(*digest, sha(c.expected));
  }
  // A file shorter than the size asked for is an error, not a digest.
  auto short_file = ves::digest::digest_file(fd, content.size() + 1, std::nullopt);
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(short_file.error().kind, ves::IoError::Kind::EndOfFile);

  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);

  auto closed = ves::digest::digest_file(fd, 10, std::nullopt);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, ves::IoError::Kind::Os);
  EXPECT_EQ(closed.error().error_number, EBADF);
}

TEST(SignedMessage, LabelSizesBlockAndDigestInOrder) {
  ves::digest::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i);
  const std::string message =
      ves::digest::domain(0x0102030405060708ull, ves::elf::SectionRange{0x1000, 2048}, "product=cli\n", digest);
  std::string expected = "vorna-elf-signature-v1";
  expected += '\0';
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  expected += std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8);
  expected += std::string("\x00\x08\x00\x00\x00\x00\x00\x00", 8);
  expected += "product=cli\n";
  expected += std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
  EXPECT_EQ(message, expected);
}

TEST(PositionedRead, RefusesOffsetsBeyondAFileOffset) {
  std::uint8_t buffer[4];
  auto read = ves::read_exactly_at(0, buffer, ~0ull - 1);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ves::IoError::Kind::Overflow);
}
