#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include "quarn_store/json.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The token record: the signed-in user's OAuth tokens as one small JSON
// document in the OS credential store (service "vorna", account
// "auth-tokens:<identity>"), shared with the command-line tool. This
// component owns its text form, its reader, the verified write and the
// bodies of the two token requests; the session code chooses the entry.
namespace quarn_token_store {

struct TokenRecord {
  std::string accessToken;
  std::int64_t accessTokenExpiration = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> refreshToken;
  std::int64_t refreshTokenExpiration = 0;  // 0 without a refresh token
  std::optional<std::string> refreshTokenFamilyId;
  std::optional<std::int64_t> refreshTokenGeneration;
  friend bool operator==(const TokenRecord&, const TokenRecord&) = default;
};

// The record text: one line, members in the order of TokenRecord, the
// family id and generation only when given.
std::string token_record_json(std::string_view access_token, double access_expiration_ms,
                              std::string_view refresh_token, double refresh_expiration_ms,
                              std::optional<std::string_view> family_id, std::optional<std::int64_t> generation);

// Reads a stored document (already parsed); nothing without a string
// accessToken. Members of other writers are ignored.
std::optional<TokenRecord> read_token_record(const quarn_store::Json& object);

// What the session code hands to store_verified, over the credential store.
struct CredentialStoreAccess {
  // True when the store answers a read of its probe entry.
  std::function<bool()> probe;
  std::function<std::expected<void, std::string>(std::string_view service, std::string_view account,
                                                 std::string_view secret)>
      write;
  // The stored text, nothing when there is no entry, or the error's text.
  std::function<std::expected<std::optional<std::string>, std::string>(std::string_view service,
                                                                       std::string_view account)>
      read;
};

// Blocks the calling thread for the given number of milliseconds.
using MillisecondSleeper = std::function<void(std::uint64_t milliseconds)>;

struct StoreLine {
  std::string text;
  bool warning = false;
  friend bool operator==(const StoreLine&, const StoreLine&) = default;
};

// Writes the record text and reads it back, at once, after 50 ms and after
// another 150 ms, until it reads back equal. True when stored (and, unless
// skipped, confirmed); what happened is appended as lines for the caller to
// log. Blocks: never call it on the UI thread.
bool store_verified(const CredentialStoreAccess& store, std::string_view service, std::string_view account,
                    std::string_view secret, bool skip_verification, const MillisecondSleeper& sleep,
                    std::vector<StoreLine>& lines);

// One read-back of the verified write.
struct ReadBack {
  enum class Outcome { Matched, Nothing, Different, Failed } outcome = Outcome::Nothing;
  std::string error;  // Failed
};
struct ReadBackText {
  std::string short_text;
  std::string long_text;
};
ReadBackText describe_read_back(const ReadBack& read_back);

// Appends the line with `warning` set when the store answers its probe, else
// with " (keyring unavailable)" and `warning` clear.
void append_store_line(const CredentialStoreAccess& store, std::vector<StoreLine>& lines, std::string text);

// The document without the legacy members vornaToken and
// vornaTokenExpiration, as compact text; text that is not a JSON object comes
// back unchanged.
std::string strip_legacy_token_members(std::string_view text);

// {"grant_type":"refresh_token","refresh_token":"..."}
std::string refresh_request_body(std::string_view refresh_token);
// {"token":"..."}
std::string token_exchange_body(std::string_view token);

}  // namespace quarn_token_store
