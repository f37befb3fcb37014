#pragma once

// Scratch records of one layout algorithm, kept across computations so that a
// computation over a tree of the same shape allocates nothing. Algorithms
// nest (a flex item may itself be a flex container), so each nesting depth
// has its own frame; a lease takes the next frame and gives it back when it
// ends. The frames live per thread: computations on one thread never
// interleave except by nesting, which the depth covers.

#include <cstddef>
#include <memory>
#include <vector>

namespace zeph::layout::engine {

template <class Frame>
class ScratchStack {
 public:
  class Lease {
   public:
    Lease(ScratchStack& stack, Frame& frame) : stack_(stack), frame_(frame) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { --stack_.depth_; }
    Frame& operator*() const { return frame_; }
    Frame* operator->() const { return &frame_; }

   private:
    ScratchStack& stack_;
    Frame& frame_;
  };

  // The frame of the next depth, emptied but with its capacity kept.
  Lease acquire() {
    if (depth_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
    Frame& frame = *frames_[depth_++];
    frame.clear();
    return Lease(*this, frame);
  }

  static ScratchStack& of_this_thread() {
    thread_local ScratchStack stack;
    return stack;
  }

 private:
  // Frames stay where they are while the list grows, so leases keep them.
  std::vector<std::unique_ptr<Frame>> frames_;
  std::size_t depth_ = 0;
};

}  // namespace zeph::layout::engine
