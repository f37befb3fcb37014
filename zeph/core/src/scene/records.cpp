#include <cmath>

#include "zeph/bounds_tree.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/total_order.hpp"

namespace zeph::scene {

TransformationMatrix TransformationMatrix::rotate(float angle) const {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float rotation[2][2] = {{c, -s}, {s, c}};
  TransformationMatrix result = *this;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      result.rotation_scale[row][column] =
          rotation_scale[row][0] * rotation[0][column] + rotation_scale[row][1] * rotation[1][column];
    }
  }
  return result;
}

namespace {
Bounds bounding_box(const Point (&points)[3]) {
  float min_x = points[0].x, min_y = points[0].y, max_x = points[0].x, max_y = points[0].y;
  for (const Point& point : points) {
    min_x = total_min(min_x, point.x);
    min_y = total_min(min_y, point.y);
    max_x = total_max(max_x, point.x);
    max_y = total_max(max_y, point.y);
  }
  return Bounds{{min_x, min_y}, {max_x - min_x, max_y - min_y}};
}

Bounds scale_bounds(const Bounds& bounds, float factor) {
  return Bounds{{bounds.origin.x * factor, bounds.origin.y * factor},
                {bounds.size.width * factor, bounds.size.height * factor}};
}

ContentMask scale_mask(const ContentMask& mask, float factor) {
  return ContentMask{scale_bounds(mask.bounds, factor),
                     Edges{mask.fade_out.top * factor, mask.fade_out.right * factor, mask.fade_out.bottom * factor,
                           mask.fade_out.left * factor}};
}
}  // namespace

void Path::push_triangle(const Point (&points)[3], const Point (&curve_coordinates)[3]) {
  const Bounds triangle = bounding_box(points);
  bounds = vertices.empty() ? triangle : bounds_tree::union_of(bounds, triangle);
  for (int i = 0; i < 3; ++i) vertices.push_back(PathVertex{points[i], curve_coordinates[i], ContentMask{}});
}

void Path::line_to(Point point) {
  if (contour_count >= 1) {
    const Point solid{0.0f, 1.0f};
    push_triangle({start, current, point}, {solid, solid, solid});
  }
  ++contour_count;
  current = point;
}

Path Path::scaled(float factor) const {
  Path copy = *this;
  for (PathVertex& vertex : copy.vertices) {
    vertex.xy_position = Point{vertex.xy_position.x * factor, vertex.xy_position.y * factor};
    vertex.content_mask = scale_mask(vertex.content_mask, factor);
  }
  copy.bounds = scale_bounds(bounds, factor);
  copy.content_mask = scale_mask(content_mask, factor);
  copy.start = Point{start.x * factor, start.y * factor};
  copy.current = Point{current.x * factor, current.y * factor};
  return copy;
}

}  // namespace zeph::scene
