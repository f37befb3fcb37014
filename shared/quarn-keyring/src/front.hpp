#pragma once

// The credential store's front over one backend: chunked values, the
// read-back verification, the store-full retry and the error rules. The
// public operations run it over the backend chosen for the process; the
// tests run it over a fake.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quarn_keyring/keyring.hpp"

namespace quarn_keyring::detail {

struct Backend {
  std::function<std::expected<std::optional<std::string>, KeyringError>(std::string_view service,
                                                                        std::string_view account)>
      lookup;
  std::function<std::expected<void, KeyringError>(std::string_view service, std::string_view account,
                                                  std::string_view secret)>
      store;
  std::function<std::expected<bool, KeyringError>(std::string_view service, std::string_view account)> remove;
};

struct ChunkManifest {
  std::string gen;
  std::string checksum;
  std::uint64_t chunks = 0;
  std::uint64_t length = 0;  // UTF-16 code units
};

inline constexpr std::string_view chunk_marker = "__vornaQuarnKeyringChunkedV1__";

std::optional<ChunkManifest> parse_chunk_manifest(std::string_view value);
std::string chunk_account(std::string_view account, std::string_view gen, std::uint64_t index);
std::uint64_t utf16_length(std::string_view text);
std::string fnv1a_utf16_hex(std::string_view text);

// Nothing when a chunk is missing or the value does not check out; an error
// when the store could not be read.
std::expected<std::optional<std::string>, KeyringError> read_chunked_value(const Backend& backend,
                                                                           const ChunkManifest& manifest,
                                                                           std::string_view service,
                                                                           std::string_view account);
// Deletes every chunk entry, going on after errors; returns the first error.
std::expected<void, KeyringError> delete_chunks(const Backend& backend, const ChunkManifest& manifest,
                                                std::string_view service, std::string_view account);
std::expected<void, KeyringError> write_verified(const Backend& backend, std::string_view service,
                                                 std::string_view account, std::string_view secret);

// The error number that says the store is full: the kernel's key quota.
bool is_store_full(const KeyringError& error);

std::expected<std::optional<std::string>, KeyringError> read_with(const Backend& backend, std::string_view service,
                                                                  std::string_view account);
std::expected<void, KeyringError> write_with(const Backend& backend, std::string_view service,
                                             std::string_view account, std::string_view secret);
std::expected<bool, KeyringError> delete_with(const Backend& backend, std::string_view service,
                                              std::string_view account);

}  // namespace quarn_keyring::detail
