#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every failure of the broker client is one of these records. The message is
// a complete English sentence that the user may see; the debug text form is
// what log lines print.
namespace quarn_auth_broker_client {

enum class BrokerFailure : std::uint8_t {
  Unreachable = 0,
  AddressUnresolved = 1,
  BrokerUntrusted = 2,
  ClientRefused = 3,
  BrokerInsecure = 4,
  ContractMismatch = 5,
  BrokerError = 6,
  Timeout = 7,
  ProtocolError = 8,
};

enum class UpgradeRoute : std::uint8_t {
  SelfUpgrade = 0,     // the command-line tool updates itself
  PackageManager = 1,  // a package manager owns the tool
  UpdateConsumer = 2,  // this program is the one that is too old
  Unknown = 3,         // install method absent or unrecognised
};

struct BrokerUpgradeAdvice {
  UpgradeRoute route = UpgradeRoute::Unknown;
  std::optional<std::string> command;
  std::string message;

  bool operator==(const BrokerUpgradeAdvice&) const = default;
};

struct BrokerClientError {
  BrokerFailure failure = BrokerFailure::Unreachable;
  std::string message;
  std::optional<std::int32_t> error_code;
  std::optional<BrokerUpgradeAdvice> upgrade_advice;
  std::optional<std::string> cause;

  // The plain text form: the message alone.
  const std::string& text() const { return message; }
  bool operator==(const BrokerClientError&) const = default;
};

BrokerClientError make_error(BrokerFailure failure, std::string message, std::optional<std::string> cause = {});

std::string_view failure_name(BrokerFailure failure);
std::string_view route_name(UpgradeRoute route);

// Field-by-field debug forms, e.g.
// BrokerClientError { failure: Timeout, message: "...", error_code: None, upgrade_advice: None, cause: None }
std::string debug_text(const BrokerUpgradeAdvice& advice);
std::string debug_text(const BrokerClientError& error);
}  // namespace quarn_auth_broker_client
