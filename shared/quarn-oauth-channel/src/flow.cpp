#include "quarn_oauth_channel/flow.hpp"

#include "foundation/base64.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_oauth_channel::flow {

namespace {

constexpr std::string_view kClientId = "vorna_quarn";
constexpr std::size_t kMaxCodeBytes = 2048;

ChannelError error_of(ChannelErrorKind kind) { return ChannelError{kind, {}}; }

ChannelError error_of(const HostFailure& failure) {
  if (failure.kind == HostFailure::Kind::Cancelled) return error_of(ChannelErrorKind::Cancelled);
  return ChannelError{ChannelErrorKind::Transport, failure.message};
}

std::string first_characters(std::string text, std::size_t count) {
  if (text.size() > count) text.resize(count);
  return text;
}

}  // namespace

ChannelAttempt start_attempt(std::string_view linking_base_url, std::string_view identity_base_url,
                             std::string_view channel_id, std::span<const std::uint8_t> verifier_random,
                             std::span<const std::uint8_t> state_random, FormStyle style) {
  ChannelAttempt attempt;
  attempt.verifier = first_characters(foundation::base64url_encode(verifier_random), 64);
  attempt.state = first_characters(foundation::base64url_encode(state_random), 64);
  attempt.channel_id = std::string(channel_id);
  attempt.linking_base_url = std::string(linking_base_url);
  attempt.identity_base_url = std::string(identity_base_url);
  attempt.style = style;
  attempt.encoded_callback = foundation::base64_encode(std::string(kChannelCallbackBase) + std::string(channel_id));

  const std::string challenge = foundation::base64url_encode(codec::sha256(attempt.verifier));
  const std::string authorize = attempt.identity_base_url + "/v1/oauth2/authorize";
  const std::string query = codec::encode_form({{"client_id", std::string(kClientId)},
                                                {"state", attempt.state},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"},
                                                {"response_type", "code"}},
                                               style);
  attempt.browser_url = attempt.linking_base_url + "/app-linking/v1/login/redirect/" + attempt.encoded_callback + "/" +
                        codec::percent_encode(authorize) + "?" + query;
  return attempt;
}

std::expected<std::string, ChannelError> wait_for_response(ChannelHost& host, const ChannelAttempt& attempt,
                                                           PollTiming timing) {
  if (host.is_cancelled()) return std::unexpected(error_of(ChannelErrorKind::Cancelled));
  const HostRequest poll{HttpMethod::Get,
                         attempt.linking_base_url + "/app-linking/v1/channels/" + codec::percent_encode(attempt.channel_id),
                         {},
                         std::nullopt};
  const double deadline = host.now_ms() + static_cast<double>(timing.limit_ms);
  for (;;) {
    if (host.is_cancelled()) return std::unexpected(error_of(ChannelErrorKind::Cancelled));
    if (host.now_ms() >= deadline) return std::unexpected(error_of(ChannelErrorKind::TimedOut));
    auto answer = host.request(poll);
    if (!answer) return std::unexpected(error_of(answer.error()));
    // The status is not looked at: the service answers a channel that is not
    // ready yet in more than one way, and only the body tells.
    if (!foundation::trim_unicode_space(answer->body).empty()) {
      auto document = quarn_store::parse_json(answer->body);
      if (!document) return std::unexpected(error_of(ChannelErrorKind::InvalidChannelResponse));
      if (auto response = codec::read_channel_response(*document)) {
        if (*response == "unauthorized") return std::unexpected(error_of(ChannelErrorKind::Unauthorized));
        return std::move(*response);
      }
    }
    if (!host.sleep(timing.interval_ms)) return std::unexpected(error_of(ChannelErrorKind::Cancelled));
  }
}

std::optional<CallbackQuery> parse_callback_query(std::string_view response, FormStyle style) {
  std::string_view query = foundation::trim_unicode_space(response);
  if (query.starts_with('?')) query.remove_prefix(1);
  else if (auto mark = query.find('?'); mark != std::string_view::npos) query.remove_prefix(mark + 1);

  std::optional<std::string> code;
  std::optional<std::string> state;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos && eq > 0) {
      const std::string key = codec::decode_component(piece.substr(0, eq), style);
      if (key == "state" && !state) state = codec::decode_component(piece.substr(eq + 1), style);
      else if (key == "code" && !code) code = codec::decode_component(piece.substr(eq + 1), style);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!code || !state || code->empty() || state->empty()) return std::nullopt;
  return CallbackQuery{std::move(*code), std::move(*state)};
}

std::expected<std::string, ChannelError> accept_code(const ChannelAttempt& attempt, std::string_view response) {
  auto query = parse_callback_query(response, attempt.style);
  if (!query) return std::unexpected(error_of(ChannelErrorKind::InvalidChannelResponse));
  if (query->state != attempt.state) return std::unexpected(error_of(ChannelErrorKind::StateMismatch));
  if (query->code.size() > kMaxCodeBytes) return std::unexpected(error_of(ChannelErrorKind::CodeTooLong));
  return std::move(query->code);
}

std::string token_request_body(const ChannelAttempt& attempt, std::string_view code) {
  return codec::encode_form(
      {{"client_id", std::string(kClientId)},
       {"grant_type", "authorization_code"},
       {"code", std::string(code)},
       {"code_verifier", attempt.verifier},
       {"redirect_uri", attempt.linking_base_url + "/app-linking/v1/login/completed/" + attempt.encoded_callback + "/"}},
      attempt.style);
}

std::expected<TokenResponse, ChannelError> run(ChannelHost& host, const ChannelAttempt& attempt, PollTiming timing) {
  auto response = wait_for_response(host, attempt, timing);
  if (!response) return std::unexpected(std::move(response.error()));
  auto code = accept_code(attempt, *response);
  if (!code) return std::unexpected(std::move(code.error()));
  if (host.is_cancelled()) return std::unexpected(error_of(ChannelErrorKind::Cancelled));

  const HostRequest exchange{HttpMethod::Post,
                             attempt.identity_base_url + "/v1/oauth2/token",
                             {{"Content-Type", "application/x-www-form-urlencoded"}},
                             token_request_body(attempt, *code)};
  auto answer = host.request(exchange);
  if (!answer) return std::unexpected(error_of(answer.error()));
  // A refused exchange is not read: its body is the identity service's, not ours to show.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(error_of(ChannelErrorKind::TokenExchangeFailed));
  return codec::read_token_response(answer->body);
}

}  // namespace quarn_oauth_channel::flow
