#pragma once

// What the list's sum tree sees of an entry: the summary one entry
// contributes (counts, measured and estimated height, focus handles), the
// dimensions the list accumulates and the targets it seeks. Turning a scroll
// offset into an entry, and an entry into an offset, then costs time in the
// tree's height.

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include "zeph/geometry.hpp"
#include "zeph/sum_tree/sum_tree.hpp"
#include "zeph/window/focus.hpp"

namespace zeph::elements::list {

using Context = sum_tree::EmptyContext;
using EntrySize = geometry::Size<float>;

struct ListEntrySummary {
  using Context = list::Context;
  std::uint64_t count = 0;
  std::uint64_t measured_count = 0;
  std::uint64_t unmeasured_count = 0;
  float height = 0;
  bool has_focus_handles = false;
  bool has_unestimated = false;

  static ListEntrySummary zero(const Context&) { return ListEntrySummary{}; }
  void add_summary(const ListEntrySummary& following, const Context&);
  bool operator==(const ListEntrySummary&) const = default;
};

// Not laid out yet: an optional estimated size stands in for its height.
struct Unmeasured {
  std::optional<EntrySize> size_hint;
  std::optional<window::FocusHandle> focus_handle;
};
// Laid out: the size of its last layout.
struct Measured {
  EntrySize size;
  std::optional<window::FocusHandle> focus_handle;
};

struct ListEntry {
  using Summary = ListEntrySummary;
  std::variant<Unmeasured, Measured> state;

  ListEntrySummary summary(const Context&) const;
  const std::optional<window::FocusHandle>& focus_handle() const;
};

// An entry index.
struct Count {
  std::uint64_t value = 0;
  static Count zero(const Context&) { return Count{}; }
  void add_summary(const ListEntrySummary& summary, const Context&) { value += summary.count; }
  std::weak_ordering cmp(const Count& position, const Context&) const { return value <=> position.value; }
  std::weak_ordering cmp(const ListEntrySummary& position, const Context&) const {
    return value <=> position.count;
  }
};

// A pixel offset from the top of the list, ordered by the float total order.
struct Height {
  float value = 0;
  std::weak_ordering cmp(const ListEntrySummary& position, const Context&) const;
};

// Accepts the summaries of subtrees that hold a focus handle, for the
// cursor's filtered `next`.
inline bool has_focus_handles(const ListEntrySummary& summary) { return summary.has_focus_handles; }

}  // namespace zeph::elements::list

extern template class zeph::sum_tree::SumTree<zeph::elements::list::ListEntry>;
