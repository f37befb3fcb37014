#pragma once

#include <string>
#include <vector>

namespace quarn_zeph::dispatch {

// The first step of a forwarded launch on the main thread: the log line
// "second-instance: N args". Links, project paths and pages follow with the window.
void forwarded_launch_step(const std::vector<std::string>& arguments);

}  // namespace quarn_zeph::dispatch
