#pragma once

// A window's two-frame cache of laid-out text. What a frame lays out (or
// finds in the frame before it) is kept for the next frame; what a frame
// does not use is dropped when the frame after it ends. A view that is not
// drawn again carries its entries over by position instead of looking each
// one up.
//
// Three kinds of entries, each with a map and the list of keys in the order
// the frame used them: line layouts (text, size, runs' lengths and shaping
// styles), document layouts (the same plus the layout options) and inline
// documents (the whole request). Paint styles are not part of the line and
// document keys: a hit whose colours differ gives a restyled copy and the
// cached entry stays as it is.
//
// Locks: the previous frame behind a mutex, the current frame behind the
// upgradable reader-writer lock. Every operation that holds both takes the
// current frame's first, so a lookup on one thread never deadlocks with a
// frame operation on another.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zeph/text/line_run_layout.hpp"
#include "zeph/text_system/shaped_text.hpp"
#include "zeph/upgradable_lock.hpp"

namespace zeph::platform {
class PlatformTextSystem;
}

namespace zeph::text_system {

// The lengths of the frame's three used-key lists: line layouts, document
// layouts, inline documents.
using LayoutCachePosition = std::array<std::size_t, 3>;

class LineLayoutCache {
 public:
  explicit LineLayoutCache(std::shared_ptr<platform::PlatformTextSystem> backend);
  ~LineLayoutCache();
  LineLayoutCache(const LineLayoutCache&) = delete;
  LineLayoutCache& operator=(const LineLayoutCache&) = delete;

  // The text as one line. Runs are validated against the text first.
  std::shared_ptr<const text::LineRunLayout> layout_line(std::string_view text, float font_size,
                                                         std::span<const TextRun> runs);
  std::shared_ptr<const text::LineRunLayout> layout_document(text::ValidatedDocument request);
  std::shared_ptr<const text::PositionedTextLayout> layout_inline_document(text::ValidatedInlineDocument request);

  // Where the current frame's used lists end (read under the read lock).
  LayoutCachePosition position() const;
  // Carries the entries the previous frame used between two of its
  // positions into the current frame. Keys whose entry is gone are still
  // appended, so positions recorded later stay aligned.
  void carry_over_layouts(const LayoutCachePosition& from, const LayoutCachePosition& to);
  // The frame is complete: it becomes the previous one.
  void end_frame();
  // Forgets what the current frame recorded after `position` (a window
  // transaction that is rolled back).
  void roll_back_to(const LayoutCachePosition& position);

  struct Counters {
    // Laid out through the backend.
    std::uint64_t layouts = 0;
    // Found among the current frame's entries.
    std::uint64_t current_hits = 0;
    // Taken from the previous frame by a lookup.
    std::uint64_t previous_hits = 0;
  };
  Counters counters() const;

 private:
  template <class Value>
  struct Kind {
    // The views point into the keys the entries hold.
    std::unordered_map<std::string_view, std::pair<std::shared_ptr<const std::string>, Value>> map;
    std::vector<std::shared_ptr<const std::string>> used;
  };
  struct FrameLayouts {
    Kind<std::shared_ptr<const text::LineRunLayout>> lines;
    Kind<std::shared_ptr<const text::LineRunLayout>> documents;
    Kind<std::shared_ptr<const text::PositionedTextLayout>> inline_documents;
    void clear();
  };

  void check_generation();
  std::shared_ptr<const text::LineRunLayout> line_entry(const text::ValidatedDocument& document);
  std::shared_ptr<const text::LineRunLayout> document_entry(const text::ValidatedDocument& document);
  template <class Value, class Make>
  Value shared_entry(Kind<Value> FrameLayouts::*kind, std::string key, Make&& make);

  std::shared_ptr<platform::PlatformTextSystem> backend_;
  std::mutex previous_lock_;
  FrameLayouts previous_;
  mutable UpgradableSharedMutex current_lock_;
  FrameLayouts current_;
  std::atomic<std::uint64_t> seen_generation_{0};
  std::atomic<std::uint64_t> layouts_{0};
  std::atomic<std::uint64_t> current_hits_{0};
  std::atomic<std::uint64_t> previous_hits_{0};
};

}  // namespace zeph::text_system
