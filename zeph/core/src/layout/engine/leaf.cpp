// A box without children: its size comes from the style where the style
// fixes it, and from the measure callback for whatever is left.

#include <algorithm>

#include "layout/engine/computation.hpp"

namespace zeph::layout::engine {

namespace {

AvailableSpace shrink(AvailableSpace space, float by) {
  if (!space.is_definite()) return space;
  return AvailableSpace::definite(std::max(space.value - by, 0.0f));
}

}  // namespace

LayoutOutput Computation::compute_leaf(NodeId id, const LayoutInputs& inputs) {
  LayoutTree::Node& leaf = node(id);
  const Style& style = leaf.style;
  const ResolvedBox box = resolve_box(style, inputs.parent_size);
  const float pb_width = box.padding_border_width();
  const float pb_height = box.padding_border_height();

  OptionalSize size = inputs.sizing_mode == SizingMode::InherentSize ? box.size : OptionalSize{};
  if (inputs.known.width) size.width = inputs.known.width;
  if (inputs.known.height) size.height = inputs.known.height;
  size = apply_aspect_ratio(size, style.aspect_ratio);
  if (!inputs.known.width) size.width = box.clamp_width(size.width);
  if (!inputs.known.height) size.height = box.clamp_height(size.height);

  LayoutOutput output;
  if (size.width && size.height) {
    output.size = {*size.width, *size.height};
  } else {
    const OptionalSize content_known{
        size.width ? std::optional<float>(std::max(*size.width - pb_width, 0.0f)) : std::nullopt,
        size.height ? std::optional<float>(std::max(*size.height - pb_height, 0.0f)) : std::nullopt};
    const float margin_width = box.margin.left.value_or(0) + box.margin.right.value_or(0);
    const float margin_height = box.margin.top.value_or(0) + box.margin.bottom.value_or(0);
    const Size<AvailableSpace> content_space{shrink(inputs.space.width, margin_width + pb_width),
                                             shrink(inputs.space.height, margin_height + pb_height)};
    const Size<float> measured = measure(content_known, content_space, id, leaf.context.get(), style);
    output.size.width = size.width ? *size.width : box.clamp_width(measured.width + pb_width);
    output.size.height = size.height ? *size.height : box.clamp_height(measured.height + pb_height);
  }

  // An empty box with nothing that holds its edges apart lets the margins
  // around it meet.
  output.margins_collapse_through = inputs.in_block_flow && leaf.context == nullptr && output.size.height == 0 &&
                                    pb_height == 0 && !establishes_formatting_context(style);
  return output;
}

}  // namespace zeph::layout::engine
