#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

// The token record kept in the credential store for one identity: the least
// the session needs until the token store component provides it.
namespace quarn_auth::token_record {

struct TokenRecord {
  std::string access_token;
  std::int64_t access_expiration = 0;
  std::optional<std::string> refresh_token;
  std::int64_t refresh_expiration = 0;
  std::optional<std::string> family_id;
  std::optional<std::int64_t> generation;
};

std::optional<TokenRecord> read_token_record(const quarn_store::Json& object);
std::string token_record_json(std::string_view access_token, double access_expiration, std::string_view refresh_token,
                              double refresh_expiration, const std::optional<std::string>& family_id,
                              const std::optional<std::int64_t>& generation);

struct StoreLine {
  std::string text;
  bool warning = false;
};

// Writes the secret, then reads it back up to three times (waits of 50 and
// 150 ms) until it reads back equal.
bool store_verified(std::string_view service, std::string_view account, std::string_view secret,
                    const std::function<void(int)>& sleep_ms, std::vector<StoreLine>& lines,
                    std::optional<std::int64_t>& code);

}  // namespace quarn_auth::token_record
