#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_auth_broker_client/errors.hpp"
#include "quarn_auth_broker_client/location.hpp"
#include "quarn_auth_broker_client/records.hpp"

// The client of the authentication broker: a per-user process that holds
// sign-ins for several programs. JSON-RPC 2.0, one object per line, over a
// Unix stream socket; each client is one connection.
namespace quarn_auth_broker_client {

inline constexpr std::string_view kNoVerifierMessage =
    "No broker signature verifier is installed, so the broker's publisher cannot be checked. Refusing to send "
    "credentials to an unverified broker.";

// A pidfd that closes when its last holder lets go.
class Pidfd {
 public:
  explicit Pidfd(int fd) : fd_(fd) {}
  ~Pidfd();
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct PeerInfo {
  std::optional<std::string> socket_path;
  std::shared_ptr<Pidfd> pidfd;  // may be null
  std::int32_t pid = 0;
};

class PeerInspector {
 public:
  virtual ~PeerInspector() = default;
  virtual std::optional<PeerInfo> inspect(int socket_fd) const = 0;
};

class BrokerVerifier {
 public:
  virtual ~BrokerVerifier() = default;
  // Nothing: trusted; a text: refused with that message.
  virtual std::optional<std::string> verify(const std::optional<PeerInfo>& peer) const = 0;
};

// Reports no peer information.
std::shared_ptr<const PeerInspector> null_inspector();
// Refuses every broker with kNoVerifierMessage.
std::shared_ptr<const BrokerVerifier> refusing_verifier();

struct BrokerClientConfig {
  std::optional<std::string> client;
  std::optional<std::string> client_version;
  std::optional<std::string> application_name;
  std::optional<std::string> cli_channel;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds long_wait_timeout{300000};
  std::shared_ptr<const BrokerVerifier> verifier = refusing_verifier();
  std::shared_ptr<const PeerInspector> inspector = null_inspector();
  bool allow_insecure_broker = false;
};

BrokerClientConfig default_config();

struct BrokerConnection;

// A connected client; dropping it closes the connection.
class BrokerClient {
 public:
  BrokerClient(BrokerClient&&) noexcept;
  BrokerClient& operator=(BrokerClient&&) noexcept;
  ~BrokerClient();

  const AuthHelloResult& hello() const;
  const std::string& contract() const;  // negotiated, major.minor.patch
  const BrokerClientConfig& config() const;
  const std::optional<PeerInfo>& peer() const;
  const std::shared_ptr<BrokerConnection>& connection() const;

  struct State;
  explicit BrokerClient(std::unique_ptr<State> state);

 private:
  friend void broker_client_close(BrokerClient& client);
  std::unique_ptr<State> state_;
};

template <typename T>
using BrokerResult = std::expected<T, BrokerClientError>;

BrokerResult<BrokerClient> broker_client_connect(const std::string& socket_path, const BrokerClientConfig& config);
BrokerResult<BrokerClient> broker_client_connect_from_env(const Environment& env, const BrokerClientConfig& config);
void broker_client_close(BrokerClient& client);

// One request: `params_json` is the JSON text of the params object, or
// nothing for a request without params. Answers the JSON text of `result`.
BrokerResult<std::string> broker_client_call(const BrokerClient& client, std::string_view method,
                                             std::optional<std::string> params_json,
                                             std::chrono::milliseconds timeout);

BrokerResult<AuthTokenResult> broker_client_get_token(const BrokerClient& client,
                                                      std::optional<std::vector<std::string>> scopes,
                                                      std::optional<std::string> audience);
BrokerResult<AuthSignInBeginResult> broker_client_sign_in_begin(const BrokerClient& client,
                                                                std::optional<std::string> account);
BrokerResult<AuthAdoptCredentialResult> broker_client_adopt_credential(const BrokerClient& client,
                                                                       const AuthAdoptCredentialParams& credential);
BrokerResult<std::vector<AuthAccount>> broker_client_accounts(const BrokerClient& client);
BrokerResult<bool> broker_client_sign_out(const BrokerClient& client, std::optional<std::string> account);

// Pieces of the handshake, public for their callers and tests.
std::optional<std::array<std::uint64_t, 3>> parse_contract_version(std::string_view text);
BrokerResult<std::string> negotiate_contract(const AuthHelloResult& hello, const BrokerClientConfig& config);
BrokerResult<void> check_peer_auth_mode(const AuthHelloResult& hello, const BrokerClientConfig& config);

// The most bytes one response line may hold; a longer line ends the
// connection instead of growing the buffer without bound.
inline constexpr std::size_t kMaxResponseLine = 1 << 20;

}  // namespace quarn_auth_broker_client
