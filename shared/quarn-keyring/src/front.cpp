#include "front.hpp"

#include <cerrno>

#include "foundation/log.hpp"
#include "quarn_store/json.hpp"
#include "quarn_keyring/secret_memory.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_keyring::detail {
namespace {

constexpr std::uint64_t max_chunks = 16384;
constexpr std::uint64_t chunk_units = 1024;

std::optional<std::uint64_t> non_negative_integer(const quarn_store::Json* value) {
  if (!value) return std::nullopt;
  // Integers written without fraction or exponent only: the JSON layer keeps
  // those apart from floating-point numbers.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

bool same_bytes(const std::optional<std::string>& value, std::string_view expected) {
  return value && *value == expected;
}

using quarn_keyring::wipe;

void wipe(std::optional<std::string>& value) {
  if (value) quarn_keyring::wipe(*value);
  value.reset();
}

// An error of a look-up counts as no value where the rules say so.
std::optional<std::string> value_or_none(std::expected<std::optional<std::string>, KeyringError> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::optional<ChunkManifest> parse_chunk_manifest(std::string_view value) {
  // A cheap test first: ordinary secrets never reach the JSON parser.
  if (value.find(chunk_marker) == std::string_view::npos) return std::nullopt;
  auto parsed = quarn_store::parse_json(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;

  const auto* marker = quarn_store::find_member(object, chunk_marker);
  if (!marker || !marker->is_boolean() || !marker->get<bool>()) return std::nullopt;
  const auto* gen = quarn_store::find_member(object, "gen");
  if (!gen || !gen->is_string() || gen->get_ref<const std::string&>().empty()) return std::nullopt;
  auto chunks = non_negative_integer(quarn_store::find_member(object, "chunks"));
  if (!chunks) return std::nullopt;
  auto length = non_negative_integer(quarn_store::find_member(object, "length"));
  if (!length) return std::nullopt;
  const auto* checksum = quarn_store::find_member(object, "checksum");
  if (!checksum || !checksum->is_string()) return std::nullopt;
  if (*chunks < 1 || *chunks > max_chunks) return std::nullopt;
  if (*length > *chunks * chunk_units) return std::nullopt;
  return ChunkManifest{gen->get<std::string>(), checksum->get<std::string>(), *chunks, *length};
}

std::string chunk_account(std::string_view account, std::string_view gen, std::uint64_t index) {
  return std::string(account) + "--chunk--" + std::string(gen) + "--" + std::to_string(index);
}

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (char c : text) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
      units += 1;
    } else if (byte >= 0xF0) {
      units += 2;
    }
  }
  return units;
}

std::string fnv1a_utf16_hex(std::string_view text) {
  std::uint32_t hash = 0x811C9DC5u;
  auto mix = [&](std::uint32_t unit) {
    hash ^= unit;
    hash *= 0x01000193u;
  };
  // The text is UTF-8 (values are decoded with replacement before this).
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      code = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    }
    i += length;
    if (code > 0xFFFF) {
      code -= 0x10000;
      mix(0xD800 + (code >> 10));
      mix(0xDC00 + (code & 0x3FF));
    } else {
      mix(code);
    }
  }
  char buffer[16];
  int written = std::snprintf(buffer, sizeof buffer, "%x", hash);
  return std::string(buffer, static_cast<std::size_t>(written));
}

std::expected<std::optional<std::string>, KeyringError> read_chunked_value(const Backend& backend,
                                                                           const ChunkManifest& manifest,
                                                                           std::string_view service,
                                                                           std::string_view account) {
  // The chunks are kept apart until all are there, then joined into a buffer
  // of the final size: no buffer holding a part of the secret is ever moved
  // and released unwiped.
  std::vector<std::string> chunks;
  chunks.reserve(static_cast<std::size_t>(manifest.chunks));
  auto wipe_all = [&] {
    for (auto& chunk : chunks) wipe(chunk);
  };
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < manifest.chunks; ++i) {
    auto chunk = backend.lookup(service, chunk_account(account, manifest.gen, i));
    if (!chunk) {
      wipe_all();
      return std::unexpected(std::move(chunk.error()));
    }
    if (!*chunk) {
      wipe_all();
      return std::optional<std::string>();
    }
    total += (*chunk)->size();
    chunks.push_back(std::move(**chunk));
    wipe(**chunk);  // what a move leaves in a short string's own bytes
    if (total > 3 * manifest.length) {
      wipe_all();
      return std::optional<std::string>();
    }
  }
  std::string value;
  value.reserve(static_cast<std::size_t>(total));
  for (const auto& chunk : chunks) value += chunk;
  wipe_all();
  if (utf16_length(value) != manifest.length || fnv1a_utf16_hex(value) != manifest.checksum) {
    wipe(value);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(value));
}

std::expected<void, KeyringError> delete_chunks(const Backend& backend, const ChunkManifest& manifest,
                                                std::string_view service, std::string_view account) {
  std::optional<KeyringError> first;
  for (std::uint64_t i = 0; i < manifest.chunks; ++i) {
    auto removed = backend.remove(service, chunk_account(account, manifest.gen, i));
    if (!removed && !first) first = std::move(removed.error());
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

std::expected<void, KeyringError> write_verified(const Backend& backend, std::string_view service,
                                                 std::string_view account, std::string_view secret) {
  auto stored = backend.store(service, account, secret);
  if (!stored) return stored;
  auto first = value_or_none(backend.lookup(service, account));
  bool matched = same_bytes(first, secret);
  bool first_held_other = first.has_value();
  wipe(first);
  if (matched) return {};
  auto second = value_or_none(backend.lookup(service, account));
  matched = same_bytes(second, secret);
  bool held_other = first_held_other || second.has_value();
  wipe(second);
  if (matched) return {};
  return std::unexpected(KeyringError::from(KeychainError{
      .kind = KeychainErrorKind::Other,
      .message = held_other
                     ? "keyring base entry held a different value after a write that reported success; left in place"
                     : "keyring base entry did not persist after a write that reported success"}));
}

bool is_store_full(const KeyringError& error) {
  // The kernel keyring refuses a key past the user's quota with EDQUOT; the
  // Secret Service has no such error.
  return error.keychain && error.keychain->kind == KeychainErrorKind::Other &&
         error.keychain->os_status == EDQUOT;
}

std::expected<std::optional<std::string>, KeyringError> read_with(const Backend& backend, std::string_view service,
                                                                  std::string_view account) {
  auto value = backend.lookup(service, account);
  if (!value || !*value) return value;
  auto manifest = parse_chunk_manifest(**value);
  if (!manifest) return value;
  wipe(**value);
  return read_chunked_value(backend, *manifest, service, account);
}

std::expected<void, KeyringError> write_with(const Backend& backend, std::string_view service,
                                             std::string_view account, std::string_view secret) {
  auto old_value = value_or_none(backend.lookup(service, account));
  std::optional<ChunkManifest> old_manifest;
  if (old_value) old_manifest = parse_chunk_manifest(*old_value);

  auto written = write_verified(backend, service, account, secret);
  if (written) {
    if (old_manifest) (void)delete_chunks(backend, *old_manifest, service, account);
    wipe(old_value);
    return {};
  }
  if (!is_store_full(written.error())) {
    wipe(old_value);
    return written;
  }

  // The store is full. Free this account's old chunks and retry once, but
  // only when the failed write left the entry as it was.
  auto now = value_or_none(backend.lookup(service, account));
  bool unchanged = old_value ? same_bytes(now, *old_value) : !now.has_value();
  wipe(now);
  wipe(old_value);
  if (!unchanged) return written;
  if (old_manifest) {
    (void)delete_chunks(backend, *old_manifest, service, account);
    (void)backend.remove(service, account);
    foundation::log::warn(foundation::log::Target::here(),
                          "keyring: the credential store is full for service=" + std::string(service) + " account=" +
                              redact_account(account) + "; freed this account's old chunks and retrying once");
  }
  auto retried = write_verified(backend, service, account, secret);
  if (!retried) return retried;
  if (old_manifest) (void)delete_chunks(backend, *old_manifest, service, account);
  return {};
}

std::expected<bool, KeyringError> delete_with(const Backend& backend, std::string_view service,
                                              std::string_view account) {
  // A store that cannot be asked reports it: a sign-out must not look done
  // while the entry or its chunks may still hold the tokens.
  auto base = backend.lookup(service, account);
  if (!base) return std::unexpected(std::move(base.error()));
  std::optional<ChunkManifest> manifest;
  if (*base) {
    manifest = parse_chunk_manifest(**base);
    wipe(*base);
  }
  // Chunks go first: when one cannot be removed the base entry still names
  // them all, so a second attempt finds them again.
  if (manifest) {
    auto chunks = delete_chunks(backend, *manifest, service, account);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
  }
  return backend.remove(service, account);
}

}  // namespace quarn_keyring::detail
