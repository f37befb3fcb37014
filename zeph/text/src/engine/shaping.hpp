#pragma once

#include <functional>

#include "zeph/text/engine.hpp"

namespace zeph::text::engine {

using ShapingKey = ShapingRequest;
using ShapedText = engine::ShapedText;

struct ShapingKeyHash {
  std::size_t operator()(const ShapingKey& key) const;
};

}  // namespace zeph::text::engine
