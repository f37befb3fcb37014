#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_auth_broker_client/linux_peer.hpp"

namespace qb = quarn_auth_broker_client;
namespace ves = vorna_elf_signature;
namespace fs = std::filesystem;
using Verdict = qb::ExecutableSignatureVerdict;

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::vector<std::uint8_t> public_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::string sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  std::size_t length = 0;
  EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string signature(length, '\0');
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  signature.resize(length);
  return signature;
}

std::string read_all(const fs::path& path) { return foundation_testing::read_file(path); }

void write_all(const fs::path& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::array<std::uint8_t, 16> key_id(std::uint8_t fill) {
  std::array<std::uint8_t, 16> id{};
  id.fill(fill);
  return id;
}

void put_u64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// One signature entry of a fixture: who signs, under which key id and
// algorithm number; `corrupt` flips a bit of the signature.
struct Signer {
  EVP_PKEY* key;
  std::uint8_t id;
  std::uint8_t algorithm;
  bool corrupt = false;
};

// Built once: a small program from the compiler with an empty 2048-byte
// signature section added by objcopy, and the test keys.
class SignatureFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<foundation_testing::TempDir>();
    const fs::path source = dir->write_file("hello.cpp", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n");
    plain = dir->path() / "hello";
    auto built = foundation_testing::run_child({.argv = {"c++", "-O0", "-o", plain.string(), source.string()}});
    ASSERT_TRUE(built.exited_with(0)) << built.err;
    const fs::path blank = dir->write_file("blank.bin", std::string(2048, '\0'));
    with_section = dir->path() / "hello-section";
    auto added = foundation_testing::run_child(
        {.argv = {"objcopy", "--add-section", ".vorna.signature=" + blank.string(), plain.string(), with_section.string()}});
    ASSERT_TRUE(added.exited_with(0)) << added.err;

    p256.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    p256_other.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    rsa2048.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
    rsa1024.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
    ASSERT_TRUE(p256 && p256_other && rsa2048 && rsa1024);
  }
  static void TearDownTestSuite() {
    p256.reset();
    p256_other.reset();
    rsa2048.reset();
    rsa1024.reset();
    dir.reset();
  }

  // The trusted key list of the tests: key ids 0x01 (P-256, may sign "cli"),
  // 0x02 (RSA 2048, "cli"), 0x03 (P-256, revoked), 0x04 (P-256, "editor"
  // only), 0x05 (RSA 1024, "cli").
  static std::vector<ves::TrustedSignerKey> trusted_keys() {
    return {
        {key_id(1), public_der(p256.get()), false, {"cli"}},
        {key_id(2), public_der(rsa2048.get()), false, {"cli"}},
        {key_id(3), public_der(p256_other.get()), true, {"cli"}},
        {key_id(4), public_der(p256.get()), false, {"editor"}},
        {key_id(5), public_der(rsa1024.get()), false, {"cli"}},
    };
  }

  // The section's place, found independently through the section headers.
  static std::pair<std::uint64_t, std::size_t> section_of(std::string_view bytes) {
    const std::uint64_t table = get_u64(bytes, 0x28);
    const unsigned count = static_cast<unsigned char>(bytes[0x3C]) | static_cast<unsigned char>(bytes[0x3D]) << 8;
    const unsigned names = static_cast<unsigned char>(bytes[0x3E]) | static_cast<unsigned char>(bytes[0x3F]) << 8;
    const std::uint64_t names_offset = get_u64(bytes, table + names * 64 + 24);
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t header = table + i * 64;
      const std::uint32_t name = static_cast<std::uint32_t>(get_u64(bytes, header) & 0xFFFFFFFF);
      if (std::string_view(bytes.data() + names_offset + name) == ".vorna.signature")
        return {get_u64(bytes, header + 24), header};
    }
    ADD_FAILURE() << "no signature section";
    return {0, 0};
  }

  static std::array<std::uint8_t, 32> sha(std::string_view bytes) {
    std::array<std::uint8_t, 32> d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
  }

  // Writes a signed copy of the sectioned program and returns its path; the
  // digest and message are computed here, apart from the code under test.
  static fs::path signed_copy(const std::string& name, std::string_view attributes, const std::vector<Signer>& signers,
                              const std::function<void(std::string&, std::uint64_t section)>& tamper = {}) {
    std::string bytes = read_all(with_section);
    const auto [offset, header] = section_of(bytes);
    std::string rest = bytes.substr(0, offset) + bytes.substr(offset + 2048);
    const auto digest = sha(rest);
    std::string message = "vorna-elf-signature-v1";
    message += '\0';
    std::string numbers(24, '\0');
    put_u64(numbers, 0, bytes.size());
    put_u64(numbers, 8, offset);
    put_u64(numbers, 16, 2048);
    message += numbers;
    message += attributes;
    message.append(reinterpret_cast<const char*>(digest.data()), digest.size());

    std::string record = "VSIG";
    record += '\x01';
    record += static_cast<char>(attributes.size() & 0xFF);
    record += static_cast<char>(attributes.size() >> 8);
    record += attributes;
    record += static_cast<char>(signers.size());
    for (const auto& signer : signers) {
      std::string signature = sign(signer.key, message);
      if (signer.corrupt) signature[signature.size() / 2] ^= 0x01;
      record += std::string(16, static_cast<char>(signer.id));
      record += static_cast<char>(signer.algorithm);
      record += static_cast<char>(signature.size() & 0xFF);
      record += static_cast<char>(signature.size() >> 8);
      record += signature;
    }
    EXPECT_LE(record.size(), 2048u);
    record.resize(2048, '\0');
    bytes.replace(offset, 2048, record);
    if (tamper) tamper(bytes, offset);
    const fs::path path = dir->path() / name;
    write_all(path, bytes);
    return path;
  }

  static inline std::unique_ptr<foundation_testing::TempDir> dir;
  static inline fs::path plain;
  static inline fs::path with_section;
  static inline Key p256, p256_other, rsa2048, rsa1024;
};

struct Expectation {
  Verdict::Kind kind;
  std::optional<Verdict::InvalidReason> reason = std::nullopt;
};

// Opens the file, moves its offset away from 0, and checks after the verdict
// that the offset did not move and the descriptor is still open.
Verdict verdict_of(const fs::path& path, const std::vector<ves::TrustedSignerKey>& keys) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  Verdict verdict = qb::verify_executable_signature(fd, keys);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << path;
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << path;
  ::close(fd);
  return verdict;
}

}  // namespace

TEST_F(SignatureFixtures, VerdictPerFixture) {
  const auto keys = trusted_keys();
  const std::string cli = "product=cli\nhardened=1\n";
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    std::vector<ves::TrustedSignerKey> keys;
    Expectation expected;
  };
  const std::vector<Case> cases = {
      {"signed by a P-256 key",
       [&] { return signed_copy("p256", cli, {{p256.get(), 1, 1}}); }, keys, {Verdict::Kind::Signed}},
      {"signed by an RSA 2048 key",
       [&] { return signed_copy("rsa", cli, {{rsa2048.get(), 2, 2}}); }, keys, {Verdict::Kind::Signed}},
      {"a byte changed outside the section",
       [&] {
         return signed_copy("changed", cli, {{p256.get(), 1, 1}}, [](std::string& b, std::uint64_t) { b[0x48] ^= 1; });
       },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"an attribute changed after signing",
       [&] {
         return signed_copy("attribute", cli, {{p256.get(), 1, 1}},
                            [](std::string& b, std::uint64_t at) { b[at + 7 + 9] = 'L'; });  // "cLi"
       },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"a P-256 key named with algorithm 2",
       [&] { return signed_copy("p256-alg2", cli, {{p256.get(), 1, 2}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"an RSA key named with algorithm 1",
       [&] { return signed_copy("rsa-alg1", cli, {{rsa2048.get(), 2, 1}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"an RSA key under 2048 bits",
       [&] { return signed_copy("rsa1024", cli, {{rsa1024.get(), 5, 2}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"a mismatch first, then a key that may not sign the product",
       [&] { return signed_copy("mismatch-first", cli, {{p256.get(), 1, 2}, {p256.get(), 4, 1}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"an unknown key id",
       [&] { return signed_copy("unknown", cli, {{p256.get(), 9, 1}}); }, keys, {Verdict::Kind::UnknownKey}},
      {"an empty key list",
       [&] { return signed_copy("no-keys", cli, {{p256.get(), 1, 1}}); }, {}, {Verdict::Kind::UnknownKey}},
      {"no signature entries",
       [&] { return signed_copy("no-entries", cli, {}); }, keys, {Verdict::Kind::UnknownKey}},
      {"only a revoked key verifies",
       [&] { return signed_copy("revoked", cli, {{p256_other.get(), 3, 1}}); }, keys, {Verdict::Kind::RevokedKey}},
      {"a revoked key and a failing signature",
       [&] { return signed_copy("revoked-fail", cli, {{p256_other.get(), 3, 1}, {p256.get(), 1, 1, true}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::SignatureMismatch}},
      {"a revoked key, then a good one",
       [&] { return signed_copy("revoked-good", cli, {{p256_other.get(), 3, 1}, {rsa2048.get(), 2, 2}}); }, keys,
       {Verdict::Kind::Signed}},
      {"the product not allowed",
       [&] { return signed_copy("product", cli, {{p256.get(), 4, 1}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::ProductNotAllowed}},
      {"no product attribute",
       [&] { return signed_copy("no-product", "hardened=1\n", {{p256.get(), 1, 1}}); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::ProductNotAllowed}},
      {"algorithm 3 is skipped",
       [&] { return signed_copy("alg3", cli, {{p256.get(), 1, 3}}); }, keys, {Verdict::Kind::UnknownKey}},
      {"algorithm 3, then a good signature",
       [&] { return signed_copy("alg3-good", cli, {{p256.get(), 1, 3}, {p256.get(), 1, 1}}); }, keys,
       {Verdict::Kind::Signed}},
      {"a record that does not parse",
       [&] {
         return signed_copy("bad-record", cli, {{p256.get(), 1, 1}},
                            [](std::string& b, std::uint64_t at) { b[at + 2047] = 1; });
       },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::PayloadInvalid}},
      {"no section", [&] { return plain; }, keys, {Verdict::Kind::Unsigned}},
      {"not an ELF file", [&] { return dir->write_file("text", "#!/bin/sh\necho hi\n"); }, keys,
       {Verdict::Kind::Invalid, Verdict::InvalidReason::ElfInvalid}},
      {"a 32-bit class byte",
       [&] { return signed_copy("class32", cli, {{p256.get(), 1, 1}}, [](std::string& b, std::uint64_t) { b[4] = 1; }); },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::ElfInvalid}},
      {"a section running past the end",
       [&] {
         return signed_copy("past-end", cli, {{p256.get(), 1, 1}}, [](std::string& b, std::uint64_t at) {
           const auto [offset, header] = section_of(b);
           EXPECT_EQ(offset, at);
           put_u64(b, header + 24, b.size() - 1000);
         });
       },
       keys, {Verdict::Kind::Unreadable}},
      {"a second section under the signature's name",
       [&] {
         const fs::path once = signed_copy("once", cli, {{p256.get(), 1, 1}});
         const fs::path twice = dir->path() / "twice";
         auto renamed = foundation_testing::run_child(
             {.argv = {"objcopy", "--rename-section", ".comment=.vorna.signature", once.string(), twice.string()}});
         EXPECT_TRUE(renamed.exited_with(0)) << renamed.err;
         return twice;
       },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::ElfInvalid}},
      {"a signature section of another size",
       [&] {
         return signed_copy("short-section", cli, {{p256.get(), 1, 1}}, [](std::string& b, std::uint64_t) {
           put_u64(b, section_of(b).second + 32, 1024);
         });
       },
       keys, {Verdict::Kind::Invalid, Verdict::InvalidReason::ElfInvalid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    const Verdict verdict = verdict_of(path, c.keys);
    EXPECT_EQ(verdict.kind, c.expected.kind);
    if (c.expected.reason) {
      EXPECT_EQ(verdict.invalid_reason, *c.expected.reason);
    }
    if (c.expected.kind == Verdict::Kind::Unreadable) {
      EXPECT_FALSE(verdict.digest.has_value());
      EXPECT_FALSE(verdict.detail.empty());
    } else {
      // Every examined file carries the digest of its bytes without the section.
      const std::string bytes = read_all(path);
      std::string rest = bytes;
      if (c.expected.reason != Verdict::InvalidReason::ElfInvalid && path != plain)
        rest = bytes.substr(0, section_of(bytes).first) + bytes.substr(section_of(bytes).first + 2048);
      EXPECT_EQ(verdict.digest, std::optional(sha(rest)));
    }
  }
}

TEST_F(SignatureFixtures, SignedCarriesTheKeyAndThePayload) {
  const fs::path path = signed_copy("signed-attributes", "product=cli\nhardened=1\n", {{rsa2048.get(), 2, 2}});
  const Verdict verdict = verdict_of(path, trusted_keys());
  ASSERT_EQ(verdict.kind, Verdict::Kind::Signed);
  EXPECT_EQ(verdict.key_id, key_id(2));
  ASSERT_TRUE(verdict.payload.has_value());
  EXPECT_EQ(verdict.payload->attribute("product"), std::optional<std::string>("cli"));
  EXPECT_EQ(verdict.payload->attribute("hardened"), std::optional<std::string>("1"));

  // The peer report reads the same verdict.
  const auto peer = qb::linux_peer::verdict_from_signature(verdict, qb::PinMechanism::Pidfd);
  EXPECT_EQ(qb::verdict_text(peer),
            "verdict=signed key=02020202020202020202020202020202 product=cli mechanism=pidfd");
}

TEST_F(SignatureFixtures, SparseFileOverTwoGibibytesIsTooLarge) {
  const fs::path path = dir->path() / "sparse";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(qb::kMaxExaminedExecutable + 1)), 0);
  ::close(fd);
  const Verdict verdict = verdict_of(path, trusted_keys());
  EXPECT_EQ(verdict.kind, Verdict::Kind::TooLarge);
  EXPECT_EQ(verdict.file_size, qb::kMaxExaminedExecutable + 1);
  EXPECT_FALSE(verdict.digest.has_value());
  fs::remove(path);
}

TEST(SignatureVerdict, AClosedDescriptorIsUnreadable) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  const Verdict verdict = qb::verify_executable_signature(fd, {});
  EXPECT_EQ(verdict.kind, Verdict::Kind::Unreadable);
  EXPECT_FALSE(verdict.detail.empty());
}

TEST(SectionHeaders, SplitsTheTableIntoLittleEndianEntries) {
  std::vector<std::uint8_t> table(64 * 2 + 10, 0);
  auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) table[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x11223344, 4);
  put(4, 3, 4);
  put(8, 0x0102030405060708ull, 8);
  put(16, 0xAAAAAAAAAAAAAAAAull, 8);  // the address is not kept
  put(24, 0x1000, 8);
  put(32, 2048, 8);
  put(40, 7, 4);
  put(44, 9, 4);
  put(64 + 4, 8, 4);
  put(64 + 24, 0xFFFFFFFFFFFFFFFFull, 8);
  struct Case {
    std::size_t bytes;
    std::size_t headers;
  };
  for (const auto& c : {Case{0, 0}, Case{63, 0}, Case{64, 1}, Case{128, 2}, Case{table.size(), 2}}) {
    EXPECT_EQ(qb::collect_section_headers(std::span(table.data(), c.bytes)).size(), c.headers) << c.bytes;
  }
  const auto headers = qb::collect_section_headers(table);
  EXPECT_EQ(headers[0], (ves::elf::SectionHeader{0x11223344, 3, 0x0102030405060708ull, 0x1000, 2048, 7, 9}));
  EXPECT_EQ(headers[1], (ves::elf::SectionHeader{0, 8, 0, 0xFFFFFFFFFFFFFFFFull, 0, 0, 0}));
}

TEST(SocketAddressPath, NamedAbstractAndUnnamed) {
  struct Case {
    std::string_view bytes;
    const char* path;
  };
  const Case cases[] = {
      {std::string_view("/run/x\0junk", 11), "/run/x"},
      {std::string_view("/run/user/1000/vorna.sock"), "/run/user/1000/vorna.sock"},
      {std::string_view("\0abstract", 9), ""},
      {std::string_view(), ""},
      {std::string_view("\0", 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::socket_address_path(c.bytes), c.path) << c.path;
}
