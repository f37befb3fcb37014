#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn_auth {

// What a sign-in hands to the session.
struct TokenSet {
  std::string access_token;
  std::string refresh_token;
  std::int64_t access_expiry = 0;   // ms since the epoch
  std::int64_t refresh_expiry = 0;  // ms since the epoch
};

struct UserProfile {
  std::string foreign_key;
  std::string name;
  std::string email;
  std::string primary_org;
  std::string created_at;
};

// 1 to 128 bytes of ASCII letters, digits and + - . = @ _ ~ |.
bool is_safe_identifier(std::string_view text);

}  // namespace quarn_auth
