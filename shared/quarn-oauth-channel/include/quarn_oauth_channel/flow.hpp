#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_oauth_channel/codec.hpp"

// The browser sign-in through a relay channel, for desktops that cannot hand
// the sign-in callback back to the program: the app-linking service relays the
// result through a short-lived channel that the program polls, and the code it
// carries is exchanged for tokens at the identity service. Runs blocking on a
// background thread; every request, wait and clock reading goes through the
// host, which the session code supplies.
namespace quarn_oauth_channel::flow {

enum class HttpMethod : std::uint8_t { Get, Post };

struct HostRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HostResponse {
  std::uint16_t status = 0;
  std::string body;
};

// Why a host request produced no answer.
struct HostFailure {
  enum class Kind : std::uint8_t { Transport, Cancelled };
  Kind kind = Kind::Transport;
  std::string message;  // Transport only
};

class ChannelHost {
 public:
  virtual ~ChannelHost() = default;
  virtual std::expected<HostResponse, HostFailure> request(const HostRequest& request) = 0;
  // Waits; false when the wait ended because the sign-in was cancelled.
  virtual bool sleep(std::uint64_t milliseconds) = 0;
  // A monotonic time in milliseconds.
  virtual double now_ms() = 0;
  virtual bool is_cancelled() = 0;
};

// Built once per sign-in, read-only afterwards.
struct ChannelAttempt {
  std::string browser_url;
  std::string channel_id;
  std::string state;     // 64 characters
  std::string verifier;  // the PKCE code verifier, 64 characters
  std::string encoded_callback;
  std::string linking_base_url;
  std::string identity_base_url;
  FormStyle style = FormStyle::Form;
};

// How often the channel is polled and how long the sign-in may take.
struct PollTiming {
  std::uint64_t interval_ms = 1500;
  std::uint64_t limit_ms = 300000;
};

// The channel callback address the app-linking service completes the sign-in
// at; its host is a label the service recognises, never contacted.
inline constexpr std::string_view kChannelCallbackBase = "https://quarn-channel.invalid/callback/login/channel/";

[[nodiscard]] ChannelAttempt start_attempt(std::string_view linking_base_url, std::string_view identity_base_url,
                                           std::string_view channel_id, std::span<const std::uint8_t> verifier_random,
                                           std::span<const std::uint8_t> state_random, FormStyle style);

// Polls, checks and exchanges; blocks until the sign-in ends.
[[nodiscard]] std::expected<TokenResponse, ChannelError> run(ChannelHost& host, const ChannelAttempt& attempt,
                                                             PollTiming timing = {});

// The steps of run().
[[nodiscard]] std::expected<std::string, ChannelError> wait_for_response(ChannelHost& host,
                                                                         const ChannelAttempt& attempt,
                                                                         PollTiming timing = {});
struct CallbackQuery {
  std::string code;
  std::string state;
};
[[nodiscard]] std::optional<CallbackQuery> parse_callback_query(std::string_view response, FormStyle style);
[[nodiscard]] std::expected<std::string, ChannelError> accept_code(const ChannelAttempt& attempt,
                                                                   std::string_view response);
[[nodiscard]] std::string token_request_body(const ChannelAttempt& attempt, std::string_view code);

}  // namespace quarn_oauth_channel::flow
