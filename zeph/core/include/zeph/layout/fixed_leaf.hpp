#pragma once

// The measure function of a leaf that was given a fixed size: it takes the
// width it is offered, and its height up to what is available.

#include <optional>

#include "zeph/geometry.hpp"
#include "zeph/layout/engine/style.hpp"

namespace zeph::layout {

// Width: the known width, else a definite available width, else the stored
// one. Height: the stored one, or a definite available height when that is
// smaller (total order). The known height is not consulted.
geometry::Size<float> measure_fixed_leaf(float width, float height, geometry::Size<std::optional<float>> known,
                                         geometry::Size<engine::AvailableSpace> space);

}  // namespace zeph::layout
