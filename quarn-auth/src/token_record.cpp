#include "token_record.hpp"

#include <cmath>
#include <limits>

#include "quarn_keyring/keyring.hpp"
#include "quarn_store/encoding.hpp"

namespace quarn_auth::token_record {

namespace {

std::int64_t millis_of(const quarn_store::Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  double d = v.get<double>();
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

enum class ReadBack { Matched, Nothing, Different, Failed };

}  // namespace

std::optional<TokenRecord> read_token_record(const quarn_store::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto access = object.find("accessToken");
  if (access == object.end() || !access->is_string()) return std::nullopt;
  TokenRecord record;
  record.access_token = access->get<std::string>();
  if (auto e = object.find("accessTokenExpiration"); e != object.end() && e->is_number()) record.access_expiration = millis_of(*e);
  if (auto r = object.find("refreshToken"); r != object.end() && r->is_string()) {
    record.refresh_token = r->get<std::string>();
    if (auto e = object.find("refreshTokenExpiration"); e != object.end() && e->is_number())
      record.refresh_expiration = millis_of(*e);
  }
  if (auto f = object.find("refreshTokenFamilyId"); f != object.end() && f->is_string()) record.family_id = f->get<std::string>();
  if (auto g = object.find("refreshTokenGeneration"); g != object.end()) {
    if (g->is_number_integer() && !g->is_number_unsigned()) record.generation = g->get<std::int64_t>();
    else if (g->is_number_unsigned() && g->get<std::uint64_t>() <= 9223372036854775807ull)
      record.generation = static_cast<std::int64_t>(g->get<std::uint64_t>());
  }
  return record;
}

std::string token_record_json(std::string_view access_token, double access_expiration, std::string_view refresh_token,
                              double refresh_expiration, const std::optional<std::string>& family_id,
                              const std::optional<std::int64_t>& generation) {
  std::string out = "{\"accessToken\":";
  quarn_store::write_json_string(out, access_token);
  out += ",\"accessTokenExpiration\":" + quarn_store::json_number_text(access_expiration);
  out += ",\"refreshToken\":";
  quarn_store::write_json_string(out, refresh_token);
  out += ",\"refreshTokenExpiration\":" + quarn_store::json_number_text(refresh_expiration);
  if (family_id) {
    out += ",\"refreshTokenFamilyId\":";
    quarn_store::write_json_string(out, *family_id);
  }
  if (generation) out += ",\"refreshTokenGeneration\":" + std::to_string(*generation);
  return out + "}";
}

bool store_verified(std::string_view service, std::string_view account, std::string_view secret,
                    const std::function<void(int)>& sleep_ms, std::vector<StoreLine>& lines,
                    std::optional<std::int64_t>& code) {
  auto prefix = "service=" + std::string(service) + " account=" + std::string(account);
  auto append = [&](std::string text) {
    if (quarn_keyring::probe_store(service)) lines.push_back({std::move(text), true});
    else lines.push_back({text + " (keyring unavailable)", false});
  };
  if (auto written = quarn_keyring::write_secret(service, account, secret); !written) {
    if (written.error().keychain && written.error().keychain->os_status) code = *written.error().keychain->os_status;
    append("Keyring set failed: " + prefix + " " + written.error().message);
    return false;
  }
  ReadBack outcomes[3];
  std::string errors[3];
  const int waits[3] = {0, 50, 150};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (waits[attempt] > 0) sleep_ms(waits[attempt]);
    auto read = quarn_keyring::read_secret(service, account);
    if (!read) {
      outcomes[attempt] = ReadBack::Failed;
      errors[attempt] = read.error().message;
    } else if (!*read) {
      outcomes[attempt] = ReadBack::Nothing;
    } else {
      outcomes[attempt] = **read == secret ? ReadBack::Matched : ReadBack::Different;
    }
    if (outcomes[attempt] != ReadBack::Matched) continue;
    if (attempt == 0) return true;
    auto short_text = [](ReadBack r) {
      return r == ReadBack::Nothing ? "read back nothing" : r == ReadBack::Different ? "read back a different value" : "read back threw";
    };
    std::string reason = short_text(outcomes[0]);
    if (outcomes[attempt - 1] != outcomes[0]) reason += std::string(", then ") + short_text(outcomes[attempt - 1]);
    lines.push_back({"Keyring set verification recovered: " + prefix + " (confirmed on attempt " +
                         std::to_string(attempt + 1) + " of 3 after " + reason + ")",
                     false});
    return true;
  }
  auto long_text = [&](int i) -> std::string {
    switch (outcomes[i]) {
      case ReadBack::Nothing: return "read back nothing";
      case ReadBack::Different: return "read back a different value";
      default: return "read back threw " + errors[i];
    }
  };
  std::string r1 = long_text(0), r3 = long_text(2);
  if (r1 == r3) append("Keyring set verification failed: " + prefix + " (write reported success but " + r1 + ")");
  else
    append("Keyring set verification failed: " + prefix + " (write reported success but " + r1 + " on attempt 1, then " +
           r3 + " on attempt 3 of 3)");
  return false;
}

}  // namespace quarn_auth::token_record
