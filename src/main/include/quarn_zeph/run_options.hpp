#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quarn_zeph/argv_gate.hpp"

namespace quarn_zeph::main {

struct RunOptions {
  std::optional<std::uint64_t> services_url_interval;  // milliseconds
  std::optional<std::string> cloud_environment;         // "dev", "staging" or "production"
  bool debug_mode = false;
  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// `arguments` are the launch arguments without the program name.
RunOptions parse_run_options(const Args& arguments);

// Parsed once, on first use, from this process's launch arguments.
const RunOptions& run_options();

}  // namespace quarn_zeph::main
