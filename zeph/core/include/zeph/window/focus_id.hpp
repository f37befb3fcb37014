#pragma once

#include <cstdint>

namespace zeph::window {

using FocusId = std::uint64_t;

}  // namespace zeph::window
