#include "quarn_auth_broker_client/errors.hpp"

#include "foundation/debug_text.hpp"

namespace quarn_auth_broker_client {

BrokerClientError make_error(BrokerFailure failure, std::string message, std::optional<std::string> cause) {
  return BrokerClientError{failure, std::move(message), std::nullopt, std::nullopt, std::move(cause)};
}

std::string_view failure_name(BrokerFailure failure) {
  switch (failure) {
    case BrokerFailure::Unreachable: return "Unreachable";
    case BrokerFailure::AddressUnresolved: return "AddressUnresolved";
    case BrokerFailure::BrokerUntrusted: return "BrokerUntrusted";
    case BrokerFailure::ClientRefused: return "ClientRefused";
    case BrokerFailure::BrokerInsecure: return "BrokerInsecure";
    case BrokerFailure::ContractMismatch: return "ContractMismatch";
    case BrokerFailure::BrokerError: return "BrokerError";
    case BrokerFailure::Timeout: return "Timeout";
    case BrokerFailure::ProtocolError: return "ProtocolError";
  }
  return "Unreachable";
}

std::string_view route_name(UpgradeRoute route) {
  switch (route) {
    case UpgradeRoute::SelfUpgrade: return "SelfUpgrade";
    case UpgradeRoute::PackageManager: return "PackageManager";
    case UpgradeRoute::UpdateConsumer: return "UpdateConsumer";
    case UpgradeRoute::Unknown: return "Unknown";
  }
  return "Unknown";
}

namespace {

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + foundation::debug_quoted(*value) + ")" : "None";
}

}  // namespace

std::string debug_text(const BrokerUpgradeAdvice& advice) {
  return "BrokerUpgradeAdvice { route: " + std::string(route_name(advice.route)) +
         ", command: " + optional_text(advice.command) + ", message: " + foundation::debug_quoted(advice.message) + " }";
}

std::string debug_text(const BrokerClientError& error) {
  std::string code = error.error_code ? "Some(" + std::to_string(*error.error_code) + ")" : "None";
  std::string advice = error.upgrade_advice ? "Some(" + debug_text(*error.upgrade_advice) + ")" : "None";
  return "BrokerClientError { failure: " + std::string(failure_name(error.failure)) +
         ", message: " + foundation::debug_quoted(error.message) + ", error_code: " + code + ", upgrade_advice: " + advice +
         ", cause: " + optional_text(error.cause) + " }";
}

}  // namespace quarn_auth_broker_client
