#include <atomic>

#include "broker_internal.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_auth_broker_client/linux_peer.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_redact/pii.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_auth::broker {

namespace {

std::atomic<bool (*)()> agent_preview{nullptr};

}  // namespace

namespace detail {

std::string redact_detail(std::string_view text) {
  // Broker messages name sockets and profile paths that carry user names.
  return quarn_store::redact(quarn_redact::pii::redact_user_names(text));
}

std::string format_duration(std::chrono::nanoseconds duration) {
  auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  struct Unit {
    std::uint64_t size;
    const char* name;
    int digits;
  };
  for (Unit unit : {Unit{1000000000, "s", 9}, Unit{1000000, "ms", 6}, Unit{1000, "µs", 3}}) {
    if (ns >= unit.size) {
      std::string text = std::to_string(ns / unit.size);
      std::string fraction = std::to_string(ns % unit.size);
      fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) text += "." + fraction;
      return text + unit.name;
    }
  }
  return std::to_string(ns) + "ns";
}

}  // namespace detail

void detail::install_agent_preview(bool (*predicate)()) {
  bool (*expected)() = nullptr;
  agent_preview.compare_exchange_strong(expected, predicate);
}

ReportOnlyVerifier::ReportOnlyVerifier(std::vector<vorna_elf_signature::TrustedSignerKey> keys,
                                       std::shared_ptr<const qb::BrokerVerifier> decision)
    : keys_(std::move(keys)), decision_(std::move(decision)) {}

std::optional<std::string> ReportOnlyVerifier::verify(const std::optional<qb::PeerInfo>& peer) const {
  auto decision = qb::broker_trust_decision(keys_, peer);
  seam::log_line("auth: broker signature (report only) -- " + qb::decision_text(decision));
  return decision_->verify(peer);
}

qb::BrokerResult<qb::BrokerClient> connect() {
  if (auto predicate = agent_preview.load(); predicate != nullptr && predicate()) {
    return std::unexpected(
        qb::make_error(qb::BrokerFailure::Unreachable, "The Vorna auth broker is refused in the isolated davad-ozadova mode."));
  }
  if (quarn_cloud_config::cloud_environment() != "production") {
    return std::unexpected(qb::make_error(
        qb::BrokerFailure::Unreachable,
        "The Vorna auth broker serves only production, not this Quarn's cloud environment."));
  }
  auto keys = vorna_elf_signature::builtin_trusted_keys();
  qb::BrokerClientConfig config = qb::default_config();
  config.client = "vorna-quarn-zeph";
  config.application_name = "Vorna Quarn";
  config.inspector = std::make_shared<qb::linux_peer::LinuxPeerInspector>();
  config.verifier = std::make_shared<ReportOnlyVerifier>(keys ? std::move(*keys) : std::vector<vorna_elf_signature::TrustedSignerKey>{},
                                                         qb::default_config().verifier);
  return qb::broker_client_connect_from_env(qb::process_environment(), config);
}

bool is_available() {
  auto client = connect();
  if (client) return true;
  seam::log_line("auth: Vorna auth broker unavailable: " + detail::redact_detail(client.error().text()));
  return false;
}

qb::BrokerResult<qb::AuthSignInBeginResult> begin_sign_in() {
  auto client = connect();
  if (!client) return std::unexpected(client.error());
  return qb::broker_client_sign_in_begin(*client, std::nullopt);
}

}  // namespace quarn_auth::broker
