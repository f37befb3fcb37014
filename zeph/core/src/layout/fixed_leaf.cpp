#include "zeph/layout/fixed_leaf.hpp"

#include "zeph/total_order.hpp"

namespace zeph::layout {

geometry::Size<float> measure_fixed_leaf(float width, float height, geometry::Size<std::optional<float>> known,
                                         geometry::Size<engine::AvailableSpace> space) {
  geometry::Size<float> size{width, height};
  if (known.width) {
    size.width = *known.width;
  } else if (space.width.is_definite()) {
    size.width = space.width.value;
  }
  if (space.height.is_definite() && total_less(space.height.value, height)) size.height = space.height.value;
  return size;
}

}  // namespace zeph::layout
