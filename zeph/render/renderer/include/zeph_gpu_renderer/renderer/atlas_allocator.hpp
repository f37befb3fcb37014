#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// The rectangle allocator of one atlas texture: rectangles in a fixed area,
// freed by id, in 16-bit coordinates. Rectangles go into shelves (full-width
// rows) whose height is the request's height rounded up to a bucket, so
// glyphs of similar sizes share rows; a shelf that empties gives its rows
// back and merges with the free rows beside it.
namespace zeph_gpu_renderer::renderer::atlas_allocator {

// The largest side an allocator area may have: coordinates are 16-bit.
inline constexpr std::uint32_t MAX_SIDE = 65535;

struct Allocation {
  std::uint32_t id = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// The shelf height a request of `height` texels gets: up to 32 rounded up to
// a multiple of 4, up to 64 to a multiple of 8, up to 256 to a multiple of 16,
// above that to a multiple of 64.
std::uint32_t bucket_height(std::uint32_t height);

class AtlasAllocator {
 public:
  // An empty area; sides are clamped to 1..MAX_SIDE.
  AtlasAllocator(std::uint32_t width, std::uint32_t height);

  // The origin and id of a width × height rectangle, or nothing when it does
  // not fit (or a side is 0).
  std::optional<Allocation> allocate(std::uint32_t width, std::uint32_t height);
  // Frees the rectangle of `id`; false when no live rectangle has that id.
  bool deallocate(std::uint32_t id);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t live_count() const { return locations_.size(); }
  // Nothing allocated and every row free again as one run.
  bool is_empty() const;

 private:
  struct Item {
    std::uint16_t x = 0;
    std::uint16_t width = 0;
    std::uint32_t id = 0;  // 0: free
  };
  // A run of rows: free rows (no items) or a shelf of one bucket height whose
  // items cover the whole width, free or taken.
  struct Shelf {
    std::uint16_t y = 0;
    std::uint16_t height = 0;
    bool free_rows = true;
    std::vector<Item> items;
    // The widest free item, so that full shelves are passed over at once.
    std::uint16_t widest_free = 0;
  };
  struct Location {
    std::uint16_t shelf_y = 0;
    std::uint16_t x = 0;
  };

  std::optional<Allocation> place(std::size_t shelf, std::uint32_t width);
  std::size_t shelf_at(std::uint16_t y) const;
  static void measure(Shelf& shelf);

  std::uint32_t width_;
  std::uint32_t height_;
  // Sorted by y and covering the whole height.
  std::vector<Shelf> shelves_;
  std::unordered_map<std::uint32_t, Location> locations_;
  std::uint32_t next_id_ = 1;
};

}  // namespace zeph_gpu_renderer::renderer::atlas_allocator
