#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_keyring/kernel.hpp"

namespace quarn_keyring::kernel {
namespace {

bool parse_keyring_id(std::string_view text, std::int64_t& id) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    id = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    id = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool probe(const std::vector<std::string>& arguments) {
  const char* forbid = std::getenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING");
  if (forbid != nullptr && *forbid != '\0' && std::string_view(forbid) != "0") return false;
  if (arguments.size() < 4) return false;
  std::int64_t keyring = 0;
  if (!parse_keyring_id(arguments[1], keyring)) return false;
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) return false;
  const std::string description = "keyring:" + arguments[3] + "@" + arguments[2];
  if (description.find('\0') != std::string::npos) return false;
  return ::syscall(SYS_keyctl, KEYCTL_SEARCH, static_cast<long>(keyring), "user", description.c_str(), 0L) >= 0;
}

}  // namespace

int run_ring_probe_child(const std::vector<std::string>& arguments) {
  const std::string_view line = probe(arguments) ? "found\n" : "absent\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  return 0;
}

}  // namespace quarn_keyring::kernel
