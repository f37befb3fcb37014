#pragma once

#include <chrono>
#include <functional>

#include "quarn_auth/broker.hpp"

namespace quarn_auth::broker {
namespace qb = quarn_auth_broker_client;
}  // namespace quarn_auth::broker

// The broker operations over a given way of connecting, so that the
// exchanges can be driven against a stand-in broker.
namespace quarn_auth::broker::detail {

using Connector = std::function<qb::BrokerResult<qb::BrokerClient>()>;

void restore_session_at_boot(const Connector& connect);
void adopt_credential(const Connector& connect, const TokenSet& tokens, const UserProfile& user);
void sign_out_account(const Connector& connect, std::string_view foreign_key);
BrokerRefreshOutcome refresh_broker_token(const Connector& connect);

// The agent-preview check of the connection policy; the first one stays.
void install_agent_preview(bool (*predicate)());

// "1.5ms", "850µs", "2.013s": the largest whole unit with its fraction.
std::string format_duration(std::chrono::nanoseconds duration);

// A broker error detail for the log: user names, then the store's passes.
std::string redact_detail(std::string_view text);

}  // namespace quarn_auth::broker::detail
