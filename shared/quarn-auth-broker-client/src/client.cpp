#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>

#include "connection.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth_broker_client {

using detail::Json;

Pidfd::~Pidfd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

class NullInspector final : public PeerInspector {
 public:
  std::optional<PeerInfo> inspect(int) const override { return std::nullopt; }
};

class RefusingVerifier final : public BrokerVerifier {
 public:
  std::optional<std::string> verify(const std::optional<PeerInfo>&) const override {
    return std::string(kNoVerifierMessage);
  }
};

constexpr const char* kOurMin = "1.0.0";
constexpr const char* kOurMax = "1.7.0";
constexpr std::array<std::uint64_t, 3> kMin{1, 0, 0};
constexpr std::array<std::uint64_t, 3> kMax{1, 7, 0};

// The outcome of the connect thread, handed over once.
struct ConnectChannel {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  bool abandoned = false;
  int fd = -1;
  int error = 0;
};

void connect_worker(std::shared_ptr<ConnectChannel> channel, std::string path) {
  pthread_setname_np(pthread_self(), "vorna-auth-brok");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      error = ENAMETOOLONG;
    } else {
      std::memcpy(address.sun_path, path.data(), path.size());
      int rc;
      do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) error = errno;
    }
    if (error != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  std::lock_guard lock(channel->mutex);
  if (channel->abandoned) {
    // The caller gave up waiting; nobody will use this connection.
    if (fd >= 0) ::close(fd);
    return;
  }
  channel->fd = fd;
  channel->error = error;
  channel->done = true;
  channel->ready.notify_all();
}

std::string version_text(const std::array<std::uint64_t, 3>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

BrokerClientError fail_connect(BrokerConnection& conn, std::thread& reader, BrokerClientError error) {
  client::fail_pending(conn, error);
  conn.shutdown_socket();
  if (reader.joinable()) reader.join();
  return error;
}

}  // namespace

std::shared_ptr<const PeerInspector> null_inspector() {
  static const auto inspector = std::make_shared<const NullInspector>();
  return inspector;
}

std::shared_ptr<const BrokerVerifier> refusing_verifier() {
  static const auto verifier = std::make_shared<const RefusingVerifier>();
  return verifier;
}

BrokerClientConfig default_config() { return BrokerClientConfig{}; }

struct BrokerClient::State {
  AuthHelloResult hello;
  std::string contract;
  BrokerClientConfig config;
  std::optional<PeerInfo> peer;
  std::shared_ptr<BrokerConnection> connection;
  std::mutex join_mutex;
  std::thread reader;
};

BrokerClient::BrokerClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
BrokerClient::BrokerClient(BrokerClient&&) noexcept = default;
BrokerClient& BrokerClient::operator=(BrokerClient&& other) noexcept {
  if (this != &other) {
    broker_client_close(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}
BrokerClient::~BrokerClient() { broker_client_close(*this); }

const AuthHelloResult& BrokerClient::hello() const { return state_->hello; }
const std::string& BrokerClient::contract() const { return state_->contract; }
const BrokerClientConfig& BrokerClient::config() const { return state_->config; }
const std::optional<PeerInfo>& BrokerClient::peer() const { return state_->peer; }
const std::shared_ptr<BrokerConnection>& BrokerClient::connection() const { return state_->connection; }

void broker_client_close(BrokerClient& client) {
  auto* state = client.state_.get();
  if (state == nullptr) return;
  std::lock_guard lock(state->join_mutex);
  if (!state->reader.joinable()) return;
  client::fail_pending(*state->connection,
                       make_error(BrokerFailure::Unreachable, "The Vorna auth broker client was closed."));
  state->connection->shutdown_socket();
  state->reader.join();
}

std::optional<std::array<std::uint64_t, 3>> parse_contract_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  std::size_t index = 0;
  while (true) {
    auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (index >= 3) return std::nullopt;
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[index]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    ++index;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (index != 3) return std::nullopt;
  return parts;
}

BrokerResult<std::string> negotiate_contract(const AuthHelloResult& hello, const BrokerClientConfig& config) {
  auto min = parse_contract_version(hello.contractMin);
  auto max = parse_contract_version(hello.contractMax);
  if (!min || !max) {
    return std::unexpected(make_error(BrokerFailure::ProtocolError,
                                      "The Vorna auth broker advertised an unreadable contract range '" +
                                          hello.contractMin + "'..'" + hello.contractMax + "'."));
  }
  std::string range = hello.contractMin + ".." + hello.contractMax;
  if (*max < kMin) {
    BrokerUpgradeAdvice advice = cli_too_old_message(hello.installMethod, config.cli_channel);
    BrokerClientError error = make_error(BrokerFailure::ContractMismatch,
                                         "The Vorna auth broker speaks contract " + range +
                                             ", but this application needs at least " + kOurMin + ". " + advice.message);
    error.error_code = -32011;
    error.upgrade_advice = std::move(advice);
    return std::unexpected(std::move(error));
  }
  if (kMax < *min) {
    std::string application = "this application";
    if (config.application_name) {
      std::string name = *config.application_name;
      auto first = name.find_first_not_of(" \t\r\n");
      auto last = name.find_last_not_of(" \t\r\n");
      if (first != std::string::npos) application = name.substr(first, last - first + 1);
    }
    BrokerUpgradeAdvice advice{UpgradeRoute::UpdateConsumer, std::nullopt,
                               "The installed Vorna CLI no longer supports the auth protocol " + application +
                                   " speaks. Update " + application + "."};
    BrokerClientError error = make_error(BrokerFailure::ContractMismatch,
                                         "The Vorna auth broker speaks contract " + range +
                                             ", but this application speaks at most " + kOurMax + ". " + advice.message);
    error.error_code = -32011;
    error.upgrade_advice = std::move(advice);
    return std::unexpected(std::move(error));
  }
  return version_text(std::min(*max, kMax));
}

BrokerResult<void> check_peer_auth_mode(const AuthHelloResult& hello, const BrokerClientConfig& config) {
  if (config.allow_insecure_broker) return {};
  if (!hello.peerAuthMode) {
    BrokerUpgradeAdvice advice = cli_too_old_message(hello.installMethod, config.cli_channel);
    BrokerClientError error = make_error(
        BrokerFailure::BrokerInsecure,
        "The Vorna auth broker is too old to report whether it verifies the code signatures of the applications that "
        "connect to it, so this application will not use it. " +
            advice.message);
    error.upgrade_advice = std::move(advice);
    return std::unexpected(std::move(error));
  }
  if (*hello.peerAuthMode == "enforce") return {};
  return std::unexpected(make_error(
      BrokerFailure::BrokerInsecure,
      "The Vorna auth broker does not verify the code signatures of the applications that connect to it, so this "
      "application will not use it. A broker started in insecure developer mode, or on a platform where signatures "
      "cannot be checked yet, runs this way."));
}

BrokerResult<BrokerClient> broker_client_connect(const std::string& socket_path, const BrokerClientConfig& config) {
  auto channel = std::make_shared<ConnectChannel>();
  try {
    std::thread(connect_worker, channel, socket_path).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(
        make_error(BrokerFailure::Unreachable, "Could not start a connection to the Vorna auth broker.", e.what()));
  }
  int fd;
  {
    std::unique_lock lock(channel->mutex);
    if (!channel->ready.wait_for(lock, config.connect_timeout, [&] { return channel->done; })) {
      channel->abandoned = true;
      return std::unexpected(make_error(BrokerFailure::Unreachable,
                                        "Timed out connecting to the Vorna auth broker at " + socket_path + "."));
    }
    if (channel->fd < 0) {
      return std::unexpected(make_error(BrokerFailure::Unreachable,
                                        "No Vorna auth broker is listening at " + socket_path + ".",
                                        std::strerror(channel->error)));
    }
    fd = channel->fd;
  }

  auto conn = std::make_shared<BrokerConnection>();
  conn->writer_fd = fd;
  conn->reader_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  conn->shutdown_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (conn->reader_fd < 0 || conn->shutdown_fd < 0) {
    return std::unexpected(make_error(BrokerFailure::Unreachable,
                                      "No Vorna auth broker is listening at " + socket_path + ".",
                                      std::strerror(errno)));
  }

  // Nothing is sent before both checks have passed.
  std::optional<PeerInfo> peer = config.inspector ? config.inspector->inspect(fd) : std::nullopt;
  if (auto refusal = config.verifier ? config.verifier->verify(peer) : std::optional<std::string>(kNoVerifierMessage)) {
    return std::unexpected(make_error(BrokerFailure::BrokerUntrusted, *refusal));
  }

  auto state = std::make_unique<BrokerClient::State>();
  state->config = config;
  state->peer = std::move(peer);
  state->connection = conn;
  try {
    state->reader = std::thread(client::read_responses, conn);
  } catch (const std::system_error& e) {
    return std::unexpected(
        make_error(BrokerFailure::Unreachable, "Could not start a connection to the Vorna auth broker.", e.what()));
  }

  auto params = detail::to_json(AuthHelloParams{config.client, config.client_version, {kOurMax, kOurMin}});
  if (!params) {
    return std::unexpected(fail_connect(*conn, state->reader,
                                        make_error(BrokerFailure::ProtocolError,
                                                   "Could not encode the auth.hello parameters.",
                                                   params.error().message)));
  }
  auto result = client::call_json(*conn, "auth.hello", std::move(*params), config.request_timeout);
  if (!result) return std::unexpected(fail_connect(*conn, state->reader, result.error()));
  auto hello = detail::read_hello(*result);
  if (!hello) {
    return std::unexpected(fail_connect(*conn, state->reader,
                                        make_error(BrokerFailure::ProtocolError,
                                                   "The Vorna auth broker returned an unreadable result for auth.hello.",
                                                   hello.error().message)));
  }
  auto contract = negotiate_contract(*hello, config);
  if (!contract) return std::unexpected(fail_connect(*conn, state->reader, contract.error()));
  if (auto mode = check_peer_auth_mode(*hello, config); !mode)
    return std::unexpected(fail_connect(*conn, state->reader, mode.error()));

  state->hello = std::move(*hello);
  state->contract = std::move(*contract);
  return BrokerClient(std::move(state));
}

BrokerResult<BrokerClient> broker_client_connect_from_env(const Environment& env, const BrokerClientConfig& config) {
  auto path = resolve_socket_path(env);
  if (!path) return std::unexpected(make_error(BrokerFailure::AddressUnresolved, path.error()));
  return broker_client_connect(*path, config);
}

BrokerResult<std::string> broker_client_call(const BrokerClient& client, std::string_view method,
                                             std::optional<std::string> params_json,
                                             std::chrono::milliseconds timeout) {
  std::optional<Json> params;
  if (params_json) {
    params = detail::parse(*params_json);
    if (!params || !params->is_object()) {
      return std::unexpected(make_error(BrokerFailure::ProtocolError,
                                        "Could not encode the parameters for " + std::string(method) + ".",
                                        std::string("the parameters are not a JSON object")));
    }
  }
  auto result = client::call_json(*client.connection(), method, std::move(params), timeout);
  if (!result) return std::unexpected(result.error());
  return quarn_store::to_json_text(*result);
}

}  // namespace quarn_auth_broker_client
