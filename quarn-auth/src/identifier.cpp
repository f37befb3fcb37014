#include "quarn_auth/records.hpp"

namespace quarn_auth {

bool is_safe_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '=' || c == '@' || c == '_' || c == '~' || c == '|';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quarn_auth
