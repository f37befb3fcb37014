#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quarn_zeph::shutdown {

struct TeardownStep {
  const char* name;
  std::function<void()> run;
};

// Runs each step under a surface guard with panics caught; a step that
// panics is logged and the next one runs. Returns the names of the steps that
// ran, in order (all of them).
std::vector<std::string> run_steps(std::span<const TeardownStep> steps);

}  // namespace quarn_zeph::shutdown
