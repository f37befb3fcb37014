#pragma once

// Timing of named stretches of work, printed to standard error when the
// process was started with KEST_MEASUREMENTS set to "1" or "true".

#include <string_view>

#include "zeph/function_ref.hpp"

namespace zeph {

// Whether measurements are printed; the environment is read once.
bool measurements_enabled();
// Runs `body`; when measurements are on, prints "NAME: DURATION" once it
// returned.
void measure(std::string_view name, FunctionRef<void()> body);

}  // namespace zeph
