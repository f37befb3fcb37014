#pragma once

// A window's own text system: the frame's line layouts are counted here so
// that the frame marks can say where a view's text output starts and ends.
// The line layout cache itself comes later behind these same operations;
// until then the positions are plain counters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

namespace zeph::text_system {

// The positions of the frame's three line-layout lists (lines, wrapped
// lines, layouts of single runs), in this order.
using LineLayoutIndex = std::array<std::size_t, 3>;

class WindowTextSystem {
 public:
  // The current positions, read under the read lock.
  LineLayoutIndex layout_index() const;
  // Carries the line layouts between two positions of the previous frame
  // into the current one.
  void reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end);
  // The frame is done: its positions start again from zero.
  void finish_frame();
  // Counts one laid-out entry of list `which` (0 to 2).
  void record_layout(std::size_t which);
  std::uint64_t frames_finished() const;

 private:
  mutable std::shared_mutex lock_;
  LineLayoutIndex current_{};
  std::uint64_t frames_finished_ = 0;
};

}  // namespace zeph::text_system
