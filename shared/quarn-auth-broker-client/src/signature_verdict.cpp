#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "quarn_auth_broker_client/linux_peer.hpp"
#include "vorna_elf_signature/digest.hpp"
#include "vorna_elf_signature/io.hpp"
#include "vorna_elf_signature/payload.hpp"

namespace quarn_auth_broker_client {

namespace {

namespace ves = vorna_elf_signature;
using Verdict = ExecutableSignatureVerdict;

// The SubjectPublicKeyInfo prefix of an elliptic-curve key on prime256v1,
// followed by the 65-byte uncompressed point.
constexpr std::uint8_t kP256Prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                        0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kP256KeySize = 91;
constexpr int kMinRsaBits = 2048;
// Larger moduli only cost time; no signer uses them.
constexpr int kMaxRsaBits = 16384;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;

bool is_p256_key(const std::vector<std::uint8_t>& der) {
  return der.size() == kP256KeySize && std::equal(std::begin(kP256Prefix), std::end(kP256Prefix), der.begin()) &&
         der[sizeof kP256Prefix] == 0x04;
}

// The whole DER text must be the key: nothing may follow it.
KeyHandle parse_public_key(const std::vector<std::uint8_t>& der) {
  const unsigned char* cursor = der.data();
  KeyHandle key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key || cursor != der.data() + der.size()) return nullptr;
  return key;
}

bool verify_sha256(EVP_PKEY* key, const std::vector<std::uint8_t>& signature, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

enum class EntryOutcome { Verified, Mismatch };

EntryOutcome check_entry(const ves::payload::SignatureEntry& entry, const ves::TrustedSignerKey& key,
                         std::string_view message) {
  if (is_p256_key(key.public_key_der)) {
    if (entry.algorithm != ves::payload::kAlgorithmEcdsaP256Sha256) return EntryOutcome::Mismatch;
    KeyHandle parsed = parse_public_key(key.public_key_der);
    if (!parsed || EVP_PKEY_base_id(parsed.get()) != EVP_PKEY_EC) return EntryOutcome::Mismatch;
    return verify_sha256(parsed.get(), entry.signature, message) ? EntryOutcome::Verified : EntryOutcome::Mismatch;
  }
  KeyHandle parsed = parse_public_key(key.public_key_der);
  if (!parsed || EVP_PKEY_base_id(parsed.get()) != EVP_PKEY_RSA) return EntryOutcome::Mismatch;
  if (entry.algorithm != ves::payload::kAlgorithmRsaPkcs1Sha256) return EntryOutcome::Mismatch;
  const int bits = EVP_PKEY_get_bits(parsed.get());
  if (bits < kMinRsaBits || bits > kMaxRsaBits) return EntryOutcome::Mismatch;
  // PKCS#1 v1.5 is the RSA default of a verification context.
  return verify_sha256(parsed.get(), entry.signature, message) ? EntryOutcome::Verified : EntryOutcome::Mismatch;
}

Verdict unreadable(const ves::IoError& error) {
  Verdict verdict;
  verdict.kind = Verdict::Kind::Unreadable;
  verdict.detail = error.text();
  return verdict;
}

Verdict with_digest(Verdict::Kind kind, const ves::digest::Digest& digest) {
  Verdict verdict;
  verdict.kind = kind;
  verdict.digest = digest;
  return verdict;
}

Verdict invalid(Verdict::InvalidReason reason, std::string detail, const ves::digest::Digest& digest) {
  Verdict verdict = with_digest(Verdict::Kind::Invalid, digest);
  verdict.invalid_reason = reason;
  verdict.detail = std::move(detail);
  return verdict;
}

// The size through the descriptor itself.
std::expected<std::uint64_t, int> file_size_of(int fd) {
  struct statx extended {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &extended) == 0 && (extended.stx_mask & STATX_SIZE) != 0)
    return extended.stx_size;
  if (errno != ENOSYS && errno != EINVAL) return std::unexpected(errno);
  struct stat plain {};
  if (::fstat(fd, &plain) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(plain.st_size);
}

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64_at(const std::uint8_t* p) { return u32_at(p) | static_cast<std::uint64_t>(u32_at(p + 4)) << 32; }

}  // namespace

std::vector<ves::elf::SectionHeader> collect_section_headers(std::span<const std::uint8_t> table) {
  constexpr std::size_t kEntrySize = 64;
  std::vector<ves::elf::SectionHeader> headers;
  headers.reserve(table.size() / kEntrySize);
  for (std::size_t at = 0; table.size() - at >= kEntrySize; at += kEntrySize) {
    const std::uint8_t* entry = table.data() + at;
    headers.push_back(ves::elf::SectionHeader{.name = u32_at(entry),
                                              .type = u32_at(entry + 4),
                                              .flags = u64_at(entry + 8),
                                              .offset = u64_at(entry + 24),
                                              .size = u64_at(entry + 32),
                                              .link = u32_at(entry + 40),
                                              .info = u32_at(entry + 44)});
  }
  return headers;
}

Verdict verify_executable_signature(int fd, const std::vector<ves::TrustedSignerKey>& keys) {
  const auto size = file_size_of(fd);
  if (!size) return unreadable(ves::IoError{ves::IoError::Kind::Os, size.error()});
  if (*size > kMaxExaminedExecutable) {
    Verdict verdict;
    verdict.kind = Verdict::Kind::TooLarge;
    verdict.file_size = *size;
    return verdict;
  }

  const auto section = ves::elf::parse_elf(fd, *size, &collect_section_headers);
  if (!section) {
    if (section.error().kind == ves::elf::ElfError::Kind::Io) return unreadable(section.error().io);
    const auto digest = ves::digest::digest_file(fd, *size, std::nullopt);
    if (!digest) return unreadable(digest.error());
    return invalid(Verdict::InvalidReason::ElfInvalid, section.error().text(), *digest);
  }

  std::optional<std::expected<ves::payload::Payload, ves::payload::PayloadError>> payload;
  if (*section) {
    std::array<std::uint8_t, vorna_elf_signature::kSignatureSectionSize> record{};
    if (auto read = ves::read_exactly_at(fd, record, (*section)->offset); !read) return unreadable(read.error());
    payload = ves::payload::parse(record);
  }
  const auto digest = ves::digest::digest_file(fd, *size, *section);
  if (!digest) return unreadable(digest.error());
  if (!*section) return with_digest(Verdict::Kind::Unsigned, *digest);
  if (!*payload) return invalid(Verdict::InvalidReason::PayloadInvalid, (*payload).error().text(), *digest);

  const ves::payload::Payload& record = **payload;
  const std::string message = ves::digest::domain(*size, **section, record.attribute_block, *digest);
  const std::string product = record.attribute("product").value_or("");
  if (record.signatures.empty()) return with_digest(Verdict::Kind::UnknownKey, *digest);

  bool mismatch = false;
  bool examined = false;
  bool revoked = false;
  for (const auto& entry : record.signatures) {
    if (entry.algorithm != ves::payload::kAlgorithmEcdsaP256Sha256 &&
        entry.algorithm != ves::payload::kAlgorithmRsaPkcs1Sha256)
      continue;
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.key_id == entry.key_id; });
    if (key == keys.end()) continue;
    if (check_entry(entry, *key, message) == EntryOutcome::Mismatch) {
      mismatch = true;
      continue;
    }
    if (key->revoked) {
      revoked = true;
      continue;
    }
    examined = true;
    if (key->may_sign_product(product)) {
      Verdict verdict = with_digest(Verdict::Kind::Signed, *digest);
      verdict.key_id = key->key_id;
      verdict.payload = record;
      return verdict;
    }
  }
  if (mismatch) return invalid(Verdict::InvalidReason::SignatureMismatch, {}, *digest);
  if (examined) return invalid(Verdict::InvalidReason::ProductNotAllowed, {}, *digest);
  if (revoked) return with_digest(Verdict::Kind::RevokedKey, *digest);
  return with_digest(Verdict::Kind::UnknownKey, *digest);
}

}  // namespace quarn_auth_broker_client
