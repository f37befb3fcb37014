#include <string.h>

#include "quarn_token_store/token_store.hpp"

namespace quarn_token_store {
namespace {

ReadBack read_back(const CredentialStoreAccess& store, std::string_view service, std::string_view account,
                   std::string_view secret) {
  auto value = store.read(service, account);
  if (!value) return {ReadBack::Outcome::Failed, value.error()};
  if (!*value) return {ReadBack::Outcome::Nothing};
  bool matched = **value == secret;
  // The read-back holds the tokens: wiped before it is released.
  explicit_bzero((*value)->data(), (*value)->capacity());
  return {matched ? ReadBack::Outcome::Matched : ReadBack::Outcome::Different};
}

}  // namespace

ReadBackText describe_read_back(const ReadBack& read_back) {
  switch (read_back.outcome) {
    case ReadBack::Outcome::Nothing:
      return {"read back nothing", "read back nothing"};
    case ReadBack::Outcome::Different:
      return {"read back a different value", "read back a different value"};
    case ReadBack::Outcome::Failed:
      return {"read back threw", "read back threw " + read_back.error};
    case ReadBack::Outcome::Matched:
      break;
  }
  return {"read back the value", "read back the value"};
}

void append_store_line(const CredentialStoreAccess& store, std::vector<StoreLine>& lines, std::string text) {
  if (store.probe()) {
    lines.push_back({std::move(text), true});
  } else {
    lines.push_back({std::move(text) + " (keyring unavailable)", false});
  }
}

bool store_verified(const CredentialStoreAccess& store, std::string_view service, std::string_view account,
                    std::string_view secret, bool skip_verification, const MillisecondSleeper& sleep,
                    std::vector<StoreLine>& lines) {
  const std::string entry = "service=" + std::string(service) + " account=" + std::string(account);
  if (auto written = store.write(service, account, secret); !written) {
    append_store_line(store, lines, "Keyring set failed: " + entry + " " + written.error());
    return false;
  }
  if (skip_verification) return true;

  constexpr int attempts = 3;
  constexpr std::uint64_t waits[attempts] = {0, 50, 150};
  std::vector<ReadBack> outcomes;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (waits[attempt - 1] > 0) sleep(waits[attempt - 1]);
    outcomes.push_back(read_back(store, service, account, secret));
    if (outcomes.back().outcome != ReadBack::Outcome::Matched) continue;
    if (attempt == 1) return true;
    const auto& first = outcomes.front();
    const auto& previous = outcomes[outcomes.size() - 2];
    std::string reason = describe_read_back(first).short_text;
    if (first.outcome != previous.outcome) reason += ", then " + describe_read_back(previous).short_text;
    lines.push_back({"Keyring set verification recovered: " + entry + " (confirmed on attempt " +
                         std::to_string(attempt) + " of " + std::to_string(attempts) + " after " + reason + ")",
                     false});
    return true;
  }
  std::string first = describe_read_back(outcomes.front()).long_text;
  std::string third = describe_read_back(outcomes.back()).long_text;
  std::string detail = first == third ? first
                                      : first + " on attempt 1, then " + third + " on attempt " +
                                            std::to_string(attempts) + " of " + std::to_string(attempts);
  append_store_line(store, lines, "Keyring set verification failed: " + entry + " (write reported success but " +
                                      detail + ")");
  return false;
}

}  // namespace quarn_token_store
