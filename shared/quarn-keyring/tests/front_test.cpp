#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "choice.hpp"
#include "front.hpp"
#include "foundation/log.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace {

using namespace quarn_keyring;
using namespace quarn_keyring::detail;

// Tests of this program never reach the real store.
const bool forbid_real_store = [] {
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  return true;
}();

// An in-memory store whose behaviour each test can bend.
struct FakeStore {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::vector<std::string> log;  // "lookup a", "store a", "remove a"
  std::function<std::optional<KeyringError>(std::string_view account)> fail_lookup;
  std::function<std::optional<KeyringError>(std::string_view account)> fail_store;
  std::function<std::optional<KeyringError>(std::string_view account)> fail_remove;
  bool ignore_stores = false;  // reports success but keeps the old value

  Backend backend() {
    return Backend{
        .lookup = [this](std::string_view s, std::string_view a) -> std::expected<std::optional<std::string>, KeyringError> {
          log.push_back("lookup " + std::string(a));
          if (fail_lookup) {
            if (auto error = fail_lookup(a)) return std::unexpected(*error);
          }
          auto found = entries.find({std::string(s), std::string(a)});
          if (found == entries.end()) return std::optional<std::string>();
          return std::optional<std::string>(found->second);
        },
        .store = [this](std::string_view s, std::string_view a, std::string_view v) -> std::expected<void, KeyringError> {
          log.push_back("store " + std::string(a));
          if (fail_store) {
            if (auto error = fail_store(a)) return std::unexpected(*error);
          }
          if (!ignore_stores) entries[{std::string(s), std::string(a)}] = std::string(v);
          return {};
        },
        .remove = [this](std::string_view s, std::string_view a) -> std::expected<bool, KeyringError> {
          log.push_back("remove " + std::string(a));
          if (fail_remove) {
            if (auto error = fail_remove(a)) return std::unexpected(*error);
          }
          return entries.erase({std::string(s), std::string(a)}) > 0;
        },
    };
  }

  // A chunked value as another program leaves it.
  void put_chunked(std::string_view account, std::string_view gen, const std::vector<std::string>& chunks,
                   std::optional<std::string> checksum = std::nullopt, std::optional<std::uint64_t> length = std::nullopt) {
    std::string whole;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      entries[{"svc", chunk_account(account, gen, i)}] = chunks[i];
      whole += chunks[i];
    }
    entries[{"svc", std::string(account)}] =
        R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":")" + std::string(gen) + R"(","chunks":)" +
        std::to_string(chunks.size()) + R"(,"length":)" + std::to_string(length.value_or(utf16_length(whole))) +
        R"(,"checksum":")" + checksum.value_or(fnv1a_utf16_hex(whole)) + R"("})";
  }
  std::size_t chunk_count(std::string_view account) const {
    std::size_t n = 0;
    for (const auto& [key, value] : entries) n += key.second.starts_with(std::string(account) + "--chunk--");
    return n;
  }
};

KeyringError io_error(std::string message = "the store is gone") { return KeyringError::failed(std::move(message)); }

KeyringError quota_error(int os_status = EDQUOT) {
  return KeyringError::from(KeychainError{.kind = KeychainErrorKind::Other, .os_status = os_status, .message = "full"});
}

TEST(ChunkManifest, Rules) {
  struct Case {
    const char* value;
    bool manifest;
  };
  const Case cases[] = {
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g1","chunks":2,"length":5,"checksum":"abc"})", true},
      {R"({"checksum":"abc","length":1024,"chunks":1,"gen":"g","__vornaQuarnKeyringChunkedV1__":true,"x":[1]})", true},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":16384,"length":16777216,"checksum":""})", true},
      {R"({"__vornaQuarnKeyringChunkedV1__":false,"gen":"g","chunks":1,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":1,"gen":"g","chunks":1,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"","chunks":1,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":0,"length":0,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":16385,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":1,"length":1025,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":2.0,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":1e0,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":-1,"length":1,"checksum":"a"})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":1,"length":1,"checksum":7})", false},
      {R"({"__vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":1,"length":1})", false},
      // The cheap marker test looks at raw bytes: an escaped key is no marker.
      {R"({"\u005f_vornaQuarnKeyringChunkedV1__":true,"gen":"g","chunks":1,"length":1,"checksum":"a"})", false},
      {R"(["__vornaQuarnKeyringChunkedV1__"])", false},
      {"__vornaQuarnKeyringChunkedV1__ {", false},
      {"hello", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chunk_manifest(c.value).has_value(), c.manifest) << c.value;
  auto manifest = parse_chunk_manifest(cases[0].value);
  EXPECT_EQ(manifest->gen, "g1");
  EXPECT_EQ(manifest->chunks, 2u);
  EXPECT_EQ(manifest->length, 5u);
  EXPECT_EQ(manifest->checksum, "abc");
}

TEST(ChunkManifest, LengthAndChecksum) {
  EXPECT_EQ(fnv1a_utf16_hex(""), "811c9dc5");
  EXPECT_EQ(fnv1a_utf16_hex("a"), "e40c292c");
  // One character above U+FFFF: two code units, hashed as a surrogate pair.
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
  std::uint32_t hash = 0x811C9DC5u;
  for (std::uint32_t unit : {0xD83Du, 0xDE00u}) {
    hash ^= unit;
    hash *= 0x01000193u;
  }
  char expected[16];
  std::snprintf(expected, sizeof expected, "%x", hash);
  EXPECT_EQ(fnv1a_utf16_hex("\xF0\x9F\x98\x80"), expected);
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC"), 3u);
  EXPECT_EQ(chunk_account("auth-tokens:u", "g7", 12), "auth-tokens:u--chunk--g7--12");
}

TEST(Read, PlainAndChunkedValues) {
  FakeStore store;
  auto backend = store.backend();
  store.entries[{"svc", "plain"}] = "hello";
  store.entries[{"svc", "json"}] = R"({"a":1})";
  store.entries[{"svc", "unmarked"}] = R"({"__vornaQuarnKeyringChunkedV1__":false,"gen":"g","chunks":1,"length":1,"checksum":"0"})";
  store.put_chunked("chunked", "g1", {"part one, ", "part two \xF0\x9F\x98\x80"});
  EXPECT_EQ(read_with(backend, "svc", "plain").value(), "hello");
  EXPECT_EQ(read_with(backend, "svc", "json").value(), R"({"a":1})");
  EXPECT_EQ(read_with(backend, "svc", "unmarked").value(), (store.entries[{"svc", "unmarked"}]));
  EXPECT_EQ(read_with(backend, "svc", "chunked").value(), "part one, part two \xF0\x9F\x98\x80");
  EXPECT_EQ(read_with(backend, "svc", "absent").value(), std::nullopt);
}

TEST(Read, ChunkedValuesThatDoNotCheckOutReadAsNothing) {
  FakeStore store;
  auto backend = store.backend();
  store.put_chunked("missing", "g", {"abc", "def"});
  store.entries.erase({"svc", chunk_account("missing", "g", 1)});
  store.put_chunked("upper", "g", {"abc"}, "1A2B3C");
  store.put_chunked("length", "g", {"abc"}, std::nullopt, 4);
  // Chunks far longer than the manifest says are not gathered.
  store.put_chunked("bloated", "g", {std::string(10, 'x'), std::string(10, 'y')}, std::nullopt, 6);
  for (const char* account : {"missing", "upper", "length", "bloated"}) {
    auto value = read_with(backend, "svc", account);
    ASSERT_TRUE(value) << account;
    EXPECT_EQ(*value, std::nullopt) << account;
  }
}

TEST(Read, StoreErrorsReachTheCaller) {
  FakeStore store;
  auto backend = store.backend();
  store.entries[{"svc", "a"}] = "hello";
  store.fail_lookup = [](std::string_view) { return io_error(); };
  auto value = read_with(backend, "svc", "a");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "the store is gone");

  // Also for a chunk of a chunked value.
  FakeStore chunked;
  auto chunked_backend = chunked.backend();
  chunked.put_chunked("a", "g", {"abc", "def"});
  chunked.fail_lookup = [](std::string_view account) -> std::optional<KeyringError> {
    if (account.ends_with("--1")) return io_error("chunk unreadable");
    return std::nullopt;
  };
  EXPECT_EQ(read_with(chunked_backend, "svc", "a").error().message, "chunk unreadable");
}

TEST(Write, ReplacingAChunkedValueRemovesItsChunks) {
  FakeStore store;
  auto backend = store.backend();
  store.put_chunked("a", "g", {"abc", "def", "ghi"});
  ASSERT_TRUE(write_with(backend, "svc", "a", "new value"));
  EXPECT_EQ(read_with(backend, "svc", "a").value(), "new value");
  EXPECT_EQ(store.chunk_count("a"), 0u);
  EXPECT_EQ(store.entries.size(), 1u);
}

TEST(Write, VerificationFailures) {
  FakeStore store;
  auto backend = store.backend();
  store.entries[{"svc", "a"}] = "old";
  store.ignore_stores = true;
  auto kept_old = write_with(backend, "svc", "a", "new");
  ASSERT_FALSE(kept_old);
  ASSERT_TRUE(kept_old.error().keychain);
  EXPECT_EQ(kept_old.error().keychain->kind, KeychainErrorKind::Other);
  EXPECT_EQ(kept_old.error().keychain->os_status, std::nullopt);
  EXPECT_EQ(kept_old.error().message,
            "keyring base entry held a different value after a write that reported success; left in place");
  EXPECT_EQ((store.entries[{"svc", "a"}]), "old");

  store.entries.clear();
  EXPECT_EQ(write_with(backend, "svc", "a", "new").error().message,
            "keyring base entry did not persist after a write that reported success");

  // Read-backs that fail count as nothing.
  FakeStore failing;
  auto failing_backend = failing.backend();
  int lookups = 0;
  failing.fail_lookup = [&](std::string_view) -> std::optional<KeyringError> {
    return ++lookups <= 3 ? std::optional(io_error()) : std::nullopt;
  };
  EXPECT_EQ(write_with(failing_backend, "svc", "a", "new").error().message,
            "keyring base entry did not persist after a write that reported success");

  // The second, immediate read-back can still confirm it.
  FakeStore late;
  auto late_backend = late.backend();
  int reads = 0;
  late.fail_lookup = [&](std::string_view) -> std::optional<KeyringError> {
    return ++reads == 2 ? std::optional(io_error()) : std::nullopt;
  };
  EXPECT_TRUE(write_with(late_backend, "svc", "a", "new"));
}

TEST(Write, StoreErrorsPassThrough) {
  FakeStore store;
  auto backend = store.backend();
  store.fail_store = [](std::string_view) { return quota_error(8); };
  auto written = write_with(backend, "svc", "a", "v");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().keychain->os_status, 8);
  // Error number 8 is no store-full signal here: one store, no retry.
  EXPECT_EQ(std::count(store.log.begin(), store.log.end(), "store a"), 1);
}

std::vector<std::string> captured_log;
void capture(const foundation::log::Record& record) { captured_log.push_back(std::string(record.message)); }

TEST(Write, StoreFullFreesTheOldChunksAndRetriesOnce) {
  foundation::log::set_sink(capture);
  foundation::log::set_max_level(foundation::log::Level::Trace);
  FakeStore store;
  auto backend = store.backend();
  store.put_chunked("user:1234", "g", {"abc", "def"});
  int stores = 0;
  store.fail_store = [&](std::string_view) -> std::optional<KeyringError> {
    return ++stores == 1 ? std::optional(quota_error()) : std::nullopt;
  };
  ASSERT_TRUE(write_with(backend, "svc", "user:1234", "whole value"));
  EXPECT_EQ(stores, 2);
  EXPECT_EQ(read_with(backend, "svc", "user:1234").value(), "whole value");
  EXPECT_EQ(store.chunk_count("user:1234"), 0u);
  ASSERT_EQ(captured_log.size(), 1u);
  EXPECT_EQ(captured_log[0],
            "keyring: the credential store is full for service=svc account=user:<redacted>; freed this account's old "
            "chunks and retrying once");

  // Without an old chunked value nothing is freed or logged, and the second
  // error is the one reported.
  captured_log.clear();
  FakeStore plain;
  auto plain_backend = plain.backend();
  int attempts = 0;
  plain.fail_store = [&](std::string_view) -> std::optional<KeyringError> {
    return KeyringError::from(KeychainError{.os_status = EDQUOT, .message = "full " + std::to_string(++attempts)});
  };
  EXPECT_EQ(write_with(plain_backend, "svc", "a", "v").error().message, "full 2");
  EXPECT_TRUE(captured_log.empty());
}

TEST(Write, StoreFullDoesNotRetryWhenTheEntryChanged) {
  FakeStore store;
  auto backend = store.backend();
  store.put_chunked("a", "g", {"abc"});
  store.fail_store = [&](std::string_view) -> std::optional<KeyringError> {
    store.entries[{"svc", "a"}] = "someone else's";
    return quota_error();
  };
  auto written = write_with(backend, "svc", "a", "v");
  ASSERT_FALSE(written);
  EXPECT_EQ(std::count(store.log.begin(), store.log.end(), "store a"), 1);
  EXPECT_EQ(store.chunk_count("a"), 1u);
}

TEST(Delete, RemovesTheBaseEntryAndEveryChunk) {
  FakeStore store;
  auto backend = store.backend();
  store.put_chunked("a", "g", {"abc", "def", "ghi"});
  store.entries[{"svc", "other"}] = "stays";
  EXPECT_EQ(delete_with(backend, "svc", "a").value(), true);
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(delete_with(backend, "svc", "a").value(), false);
}

TEST(Delete, FailuresReachTheCallerAndKeepARetryPossible) {
  // The base entry cannot be read: nothing is removed, the error is told.
  FakeStore unreadable;
  auto unreadable_backend = unreadable.backend();
  unreadable.entries[{"svc", "a"}] = "token";
  unreadable.fail_lookup = [](std::string_view) { return io_error(); };
  EXPECT_FALSE(delete_with(unreadable_backend, "svc", "a"));
  EXPECT_EQ(unreadable.entries.size(), 1u);

  // The store refuses the removal.
  FakeStore refusing;
  auto refusing_backend = refusing.backend();
  refusing.entries[{"svc", "a"}] = "token";
  refusing.fail_remove = [](std::string_view) { return io_error("delete refused"); };
  EXPECT_EQ(delete_with(refusing_backend, "svc", "a").error().message, "delete refused");

  // A chunk stays behind: the base entry is kept, so a second attempt still
  // knows every chunk.
  FakeStore chunked;
  auto chunked_backend = chunked.backend();
  chunked.put_chunked("a", "g", {"abc", "def"});
  bool refuse = true;
  chunked.fail_remove = [&](std::string_view account) -> std::optional<KeyringError> {
    if (refuse && account.ends_with("--0")) return io_error("chunk stuck");
    return std::nullopt;
  };
  EXPECT_EQ(delete_with(chunked_backend, "svc", "a").error().message, "chunk stuck");
  EXPECT_TRUE(chunked.entries.contains({"svc", "a"}));
  refuse = false;
  EXPECT_EQ(delete_with(chunked_backend, "svc", "a").value(), true);
  EXPECT_TRUE(chunked.entries.empty());
}

TEST(TestSwitch, ValuesThatRefuseAndAllow) {
  struct Case {
    const char* value;  // nullptr: unset
    bool allowed;
  };
  const Case cases[] = {{"1", false}, {"true", false}, {"00", false}, {" ", false},
                        {"", true},   {"0", true},      {nullptr, true}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", c.value, 1);
    } else {
      unsetenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING");
    }
    EXPECT_EQ(check_real_store_allowed("read from").has_value(), c.allowed) << (c.value ? c.value : "(unset)");
  }
}

TEST(TestSwitch, EveryOperationIsRefused) {
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  auto read = read_secret("vorna", "auth-tokens:x");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, KeyringErrorKind::RealStoreForbidden);
  EXPECT_EQ(read.error().message,
            "refused to read from the real OS credential store: VORNA_CLI_TEST_FORBID_REAL_KEYRING is set, so this "
            "process runs under a test or parity harness and must use a credential seam or a fake store");
  EXPECT_EQ(write_secret("vorna", "a", "v").error().forbidden->operation, "write to");
  EXPECT_EQ(delete_secret("vorna", "a").error().forbidden->operation, "delete from");
  EXPECT_FALSE(probe_store("vorna"));
}

TEST(RedactAccount, HidesWhatFollowsTheFirstColon) {
  EXPECT_EQ(redact_account("user:1234"), "user:<redacted>");
  EXPECT_EQ(redact_account("auth-tokens:a:b"), "auth-tokens:<redacted>");
  EXPECT_EQ(redact_account("plain"), "plain");
}

TEST(BackendChoice, OnlyAMissingSecretServiceMovesToTheKernelKeyring) {
  using Probe = std::expected<std::optional<std::string>, secret_service::detail::LookupFailure>;
  EXPECT_EQ(decide_backend(Probe(std::nullopt)).value(), BackendChoice::SecretService);
  EXPECT_EQ(decide_backend(Probe(std::optional<std::string>("x"))).value(), BackendChoice::SecretService);
  EXPECT_EQ(decide_backend(Probe(std::unexpected(secret_service::detail::LookupFailure{io_error(), true}))).value(),
            BackendChoice::Kernel);
  auto outage = decide_backend(Probe(std::unexpected(secret_service::detail::LookupFailure{io_error("no reply"), false})));
  ASSERT_FALSE(outage);
  EXPECT_EQ(outage.error().message, "no reply");
}

}  // namespace
