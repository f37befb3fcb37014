#include "zeph/elements/list/entry.hpp"

#include "zeph/sum_tree/cursor.hpp"
#include "zeph/total_order.hpp"

template class zeph::sum_tree::SumTree<zeph::elements::list::ListEntry>;

namespace zeph::elements::list {

void ListEntrySummary::add_summary(const ListEntrySummary& following, const Context&) {
  count += following.count;
  measured_count += following.measured_count;
  unmeasured_count += following.unmeasured_count;
  height += following.height;
  has_focus_handles = has_focus_handles || following.has_focus_handles;
  has_unestimated = has_unestimated || following.has_unestimated;
}

ListEntrySummary ListEntry::summary(const Context&) const {
  ListEntrySummary summary;
  summary.count = 1;
  if (const auto* measured = std::get_if<Measured>(&state)) {
    summary.measured_count = 1;
    summary.height = measured->size.height;
  } else {
    const auto& unmeasured = std::get<Unmeasured>(state);
    summary.unmeasured_count = 1;
    summary.height = unmeasured.size_hint ? unmeasured.size_hint->height : 0.0f;
    summary.has_unestimated = !unmeasured.size_hint.has_value();
  }
  summary.has_focus_handles = focus_handle().has_value();
  return summary;
}

const std::optional<window::FocusHandle>& ListEntry::focus_handle() const {
  return std::visit([](const auto& entry) -> const std::optional<window::FocusHandle>& { return entry.focus_handle; },
                    state);
}

std::weak_ordering Height::cmp(const ListEntrySummary& position, const Context&) const {
  return std::weak_ordering(total_order(value, position.height));
}

}  // namespace zeph::elements::list
