#include "quarn_net/gateway.hpp"

#include <chrono>

#include "log.hpp"
#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/utf8.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_redact/url.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_net::gateway {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{15000};
constexpr std::uint64_t kMaxResponseBody = 67108864;  // 64 MiB
// The transport always has a deadline; a century stands for "none".
constexpr std::chrono::milliseconds kNoTimeout = std::chrono::hours(24 * 365 * 100);

std::string redact_url(std::string_view url) { return quarn_store::redact(quarn_redact::url::redact_userinfo(url)); }

// The two gateway lines of the network log. Nothing is formatted, not even
// redacted, while the sink is absent or disabled.
void log_request_line(GatewayMethod method, std::string_view url) {
  if (!net_log_enabled()) return;
  net_log("gateway: " + std::string(method_name(method)) + " " + redact_url(url));
}

void log_unauthenticated_line(std::string_view reason) {
  if (!net_log_enabled()) return;
  net_log("gateway: no gateway token, sending unauthenticated: " + quarn_store::redact(reason));
}

GatewayError error(GatewayErrorKind kind, std::string_view message, std::uint16_t status = 0,
                   std::optional<std::string> body = std::nullopt) {
  GatewayError out;
  out.kind = kind;
  out.message = quarn_store::redact(message);
  out.status = status;
  if (body) out.body = quarn_store::redact(*body);
  return out;
}

std::string join_url(std::string_view base, std::string_view path, const std::vector<Pair>& query) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url = std::string(base) + "/" + std::string(path);
  if (query.empty()) return url;
  if (!url.ends_with('?')) url += url.find('?') != std::string::npos ? "&" : "?";
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0) url += '&';
    url += form_encode_component(query[i].first) + "=" + form_encode_component(query[i].second);
  }
  return url;
}

}  // namespace

std::string_view method_name(GatewayMethod method) {
  switch (method) {
    case GatewayMethod::GET: return "GET";
    case GatewayMethod::POST: return "POST";
    case GatewayMethod::PUT: return "PUT";
    case GatewayMethod::DELETE: return "DELETE";
    case GatewayMethod::PATCH: return "PATCH";
  }
  return "GET";
}

GatewayBody GatewayBody::raw(std::vector<std::uint8_t> bytes, std::optional<std::string> content_type) {
  return {Kind::Raw, std::move(bytes), std::move(content_type)};
}

GatewayBody GatewayBody::json(const quarn_store::Json& value) {
  std::string text = quarn_store::to_json_text(value);
  return {Kind::Json, std::vector<std::uint8_t>(text.begin(), text.end()), std::nullopt};
}

std::string form_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      foundation::append_hex_upper(out, c);
    }
  }
  return out;
}

void set_header(std::vector<Pair>& headers, std::string_view name, std::string_view value) {
  for (auto& [existing, old_value] : headers) {
    if (foundation::ascii_iequals(existing, name)) {
      old_value = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

std::expected<GatewayResponse, GatewayError> send(GatewayRequest request) {
  const seam::TextProvider* base_provider = seam::gateway_base();
  if (base_provider == nullptr)
    return std::unexpected(error(GatewayErrorKind::Transport, "no services-gateway base provider is installed"));
  auto base = (*base_provider)();
  if (!base) return std::unexpected(error(GatewayErrorKind::Transport, base.error()));

  std::optional<std::string> token;
  switch (request.token.kind) {
    case TokenMode::Kind::Optional:
    case TokenMode::Kind::Required: {
      const seam::TextProvider* token_provider = seam::gateway_token();
      std::expected<std::string, std::string> answer =
          token_provider == nullptr ? std::unexpected(std::string("no gateway token provider is installed"))
                                    : (*token_provider)();
      if (answer) {
        token = std::move(*answer);
      } else if (request.token.kind == TokenMode::Kind::Required) {
        return std::unexpected(error(GatewayErrorKind::Auth, "could not obtain a gateway token: " + answer.error()));
      } else {
        log_unauthenticated_line(answer.error());
      }
      break;
    }
    case TokenMode::Kind::None: break;
    case TokenMode::Kind::Explicit: token = request.token.token; break;
  }

  const std::string url = join_url(*base, request.path, request.query);
  std::vector<Pair> headers;
  set_header(headers, "Accept", "application/json");
  set_header(headers, "X-Client-ID", "vorna-quarn");
  for (const auto& [name, value] : request.headers) set_header(headers, name, value);
  if (token) set_header(headers, "Authorization", "Bearer " + *token);

  Request transport;
  transport.method = std::string(method_name(request.method));
  transport.url = url;
  if (request.method != GatewayMethod::GET && request.body.kind != GatewayBody::Kind::None) {
    std::optional<std::string> content_type =
        request.body.kind == GatewayBody::Kind::Json ? std::optional<std::string>("application/json")
                                                     : request.body.content_type;
    bool has_content_type = false;
    for (const auto& header : headers) has_content_type = has_content_type || foundation::ascii_iequals(header.first, "Content-Type");
    if (content_type && !has_content_type) headers.emplace_back("Content-Type", *content_type);
    transport.body = std::move(request.body.bytes);
  }
  transport.headers = std::move(headers);
  if (!request.timeout_ms) transport.timeout = kDefaultTimeout;
  else if (*request.timeout_ms == 0) transport.timeout = kNoTimeout;
  else transport.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*request.timeout_ms, kNoTimeout.count()));
  transport.max_body = kMaxResponseBody;
  // The transport has one set of redirect rules; the flag selects nothing more.
  transport.follow_redirects = true;

  log_request_line(request.method, url);
  const std::string shown = std::string(method_name(request.method)) + " " + redact_url(url);
  auto response = quarn_net::send(std::move(transport));
  if (!response) {
    const std::string& failure = response.error().message;
    auto kind = foundation::ascii_lowercase(failure).find("timed out") != std::string::npos ? GatewayErrorKind::Timeout
                                                                            : GatewayErrorKind::Transport;
    return std::unexpected(error(kind, shown + " failed: " + failure));
  }
  auto content_type = header_value(*response, "Content-Type");
  if (response->status >= 200 && response->status <= 299)
    return GatewayResponse{response->status, std::move(response->body), std::move(content_type)};
  std::optional<std::string> body;
  if (!response->body.empty())
    body = foundation::lossy_utf8_per_byte(
        std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
  return std::unexpected(error(GatewayErrorKind::Http,
                               "the gateway returned HTTP " + std::to_string(response->status) + " for " + shown,
                               response->status, std::move(body)));
}

}  // namespace quarn_net::gateway
