#include "zeph/text_system/window_text_system.hpp"

#include <mutex>

namespace zeph::text_system {

LineLayoutIndex WindowTextSystem::layout_index() const {
  std::shared_lock read(lock_);
  return current_;
}

void WindowTextSystem::reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end) {
  std::unique_lock write(lock_);
  for (std::size_t i = 0; i < current_.size(); ++i) {
    if (end[i] > start[i]) current_[i] += end[i] - start[i];
  }
}

void WindowTextSystem::finish_frame() {
  std::unique_lock write(lock_);
  current_ = {};
  ++frames_finished_;
}

void WindowTextSystem::record_layout(std::size_t which) {
  std::unique_lock write(lock_);
  ++current_.at(which);
}

std::uint64_t WindowTextSystem::frames_finished() const {
  std::shared_lock read(lock_);
  return frames_finished_;
}

}  // namespace zeph::text_system
