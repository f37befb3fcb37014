#include "zeph/measure.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zeph {

bool measurements_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("KEST_MEASUREMENTS");
    if (value == nullptr) return false;
    const std::string_view text(value);
    return text == "1" || text == "true";
  }();
  return enabled;
}

void measure(std::string_view name, FunctionRef<void()> body) {
  if (!measurements_enabled()) {
    body();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  const std::string line = std::string(name) + ": " + std::to_string(elapsed.count()) + "ms\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace zeph
