#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include "quarn_store/json.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one way the program talks to Vorna's services gateway: the caller
// describes a request relative to the gateway; the base URL and the bearer
// token come from two providers that start-up installs (quarn_net/seam.hpp). Blocking; never
// called on the UI thread.
namespace quarn_net::gateway {

enum class GatewayMethod : std::uint8_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, PATCH = 4 };
std::string_view method_name(GatewayMethod method);

struct TokenMode {
  enum class Kind : std::uint8_t { Optional, Required, None, Explicit } kind = Kind::Optional;
  std::string token;  // Explicit only

  static TokenMode optional() { return {Kind::Optional, {}}; }
  static TokenMode required() { return {Kind::Required, {}}; }
  static TokenMode none() { return {Kind::None, {}}; }
  static TokenMode explicit_token(std::string token) { return {Kind::Explicit, std::move(token)}; }
};

struct GatewayBody {
  enum class Kind : std::uint8_t { None, Raw, Json } kind = Kind::None;
  std::vector<std::uint8_t> bytes;          // Raw: unchanged; Json: the compact text
  std::optional<std::string> content_type;  // Raw only

  static GatewayBody raw(std::vector<std::uint8_t> bytes, std::optional<std::string> content_type = std::nullopt);
  static GatewayBody json(const quarn_store::Json& value);
};

using Pair = std::pair<std::string, std::string>;

struct GatewayRequest {
  // Milliseconds; absent: 15 seconds; 0: no time-out at all.
  std::optional<std::uint64_t> timeout_ms;
  std::string path;  // relative to the base URL; one leading '/' optional; not encoded here
  std::vector<Pair> query;
  std::vector<Pair> headers;
  TokenMode token = TokenMode::optional();
  GatewayBody body;
  GatewayMethod method = GatewayMethod::GET;
  // Passed to the transport unchanged; every caller leaves it off.
  bool guarded_redirects = false;
};

struct GatewayResponse {
  std::uint16_t status = 0;  // 200 to 299
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_type;
};

enum class GatewayErrorKind : std::uint16_t { Http = 0, Timeout = 1, Transport = 2, Auth = 3 };

struct GatewayError {
  std::string message;              // redacted
  std::optional<std::string> body;  // Http with a non-empty body only; redacted
  GatewayErrorKind kind = GatewayErrorKind::Transport;
  std::uint16_t status = 0;  // Http only
  friend bool operator==(const GatewayError&, const GatewayError&) = default;
};

std::expected<GatewayResponse, GatewayError> send(GatewayRequest request);

// Letters, digits and * - . _ kept, a space as '+', every other byte as
// '%' and two upper-case hexadecimal digits.
std::string form_encode_component(std::string_view text);

// Replaces the value of the entry whose name is equal without regard to
// ASCII case, else appends the entry.
void set_header(std::vector<Pair>& headers, std::string_view name, std::string_view value);

}  // namespace quarn_net::gateway
