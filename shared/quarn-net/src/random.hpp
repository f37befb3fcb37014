#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarn_net {

// Bytes from the system's random source.
std::optional<std::vector<std::uint8_t>> random_token_bytes(std::size_t count);

}  // namespace quarn_net
