#include "zeph_gpu_renderer/renderer/atlas_allocator.hpp"

#include <algorithm>

namespace zeph_gpu_renderer::renderer::atlas_allocator {

std::uint32_t bucket_height(std::uint32_t height) {
  auto round_up = [](std::uint32_t value, std::uint32_t step) { return (value + step - 1) / step * step; };
  if (height <= 32) return round_up(height, 4);
  if (height <= 64) return round_up(height, 8);
  if (height <= 256) return round_up(height, 16);
  return round_up(height, 64);
}

AtlasAllocator::AtlasAllocator(std::uint32_t width, std::uint32_t height)
    : width_(std::clamp<std::uint32_t>(width, 1, MAX_SIDE)), height_(std::clamp<std::uint32_t>(height, 1, MAX_SIDE)) {
  shelves_.push_back({0, std::uint16_t(height_), true, {}, 0});
}

bool AtlasAllocator::is_empty() const {
  return locations_.empty() && shelves_.size() == 1 && shelves_.front().free_rows;
}

std::size_t AtlasAllocator::shelf_at(std::uint16_t y) const {
  auto found = std::lower_bound(shelves_.begin(), shelves_.end(), y,
                                [](const Shelf& shelf, std::uint16_t value) { return shelf.y < value; });
  return std::size_t(found - shelves_.begin());
}

void AtlasAllocator::measure(Shelf& shelf) {
  shelf.widest_free = 0;
  for (const auto& item : shelf.items)
    if (item.id == 0) shelf.widest_free = std::max(shelf.widest_free, item.width);
}

std::optional<Allocation> AtlasAllocator::place(std::size_t shelf_index, std::uint32_t width) {
  auto& shelf = shelves_[shelf_index];
  if (shelf.widest_free < width) return std::nullopt;
  for (std::size_t i = 0; i < shelf.items.size(); ++i) {
    auto& item = shelf.items[i];
    if (item.id != 0 || item.width < width) continue;
    std::uint32_t id = next_id_;
    // Ids are unique among the live rectangles even after the counter wraps.
    while (id == 0 || locations_.contains(id)) ++id;
    next_id_ = id + 1;
    Item rest{std::uint16_t(item.x + width), std::uint16_t(item.width - width), 0};
    item.width = std::uint16_t(width);
    item.id = id;
    Allocation allocation{id, item.x, shelf.y};
    if (rest.width > 0) shelf.items.insert(shelf.items.begin() + std::ptrdiff_t(i) + 1, rest);
    measure(shelf);
    locations_.emplace(id, Location{allocation.y, allocation.x});
    return allocation;
  }
  return std::nullopt;
}

std::optional<Allocation> AtlasAllocator::allocate(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > width_ || height > height_) return std::nullopt;
  const auto bucket = std::uint16_t(std::min(bucket_height(height), height_));

  // Shelves of the request's own bucket first.
  for (std::size_t i = 0; i < shelves_.size(); ++i) {
    if (shelves_[i].free_rows || shelves_[i].height != bucket) continue;
    if (auto placed = place(i, width)) return placed;
  }
  // Then a new shelf at the top of the first free run that holds a bucket.
  auto open_shelf = [&](std::size_t i, std::uint16_t shelf_height) {
    auto& run = shelves_[i];
    Shelf shelf{run.y, shelf_height, false, {Item{0, std::uint16_t(width_), 0}}, std::uint16_t(width_)};
    if (run.height == shelf_height) {
      shelves_[i] = std::move(shelf);
    } else {
      run.y = std::uint16_t(run.y + shelf_height);
      run.height = std::uint16_t(run.height - shelf_height);
      shelves_.insert(shelves_.begin() + std::ptrdiff_t(i), std::move(shelf));
    }
    return place(i, width);
  };
  for (std::size_t i = 0; i < shelves_.size(); ++i) {
    if (shelves_[i].free_rows && shelves_[i].height >= bucket) return open_shelf(i, bucket);
  }
  // A nearly full area: a taller shelf with room (the lowest such first),
  // then a free run shorter than the bucket but tall enough.
  std::vector<std::size_t> taller;
  for (std::size_t i = 0; i < shelves_.size(); ++i) {
    if (!shelves_[i].free_rows && shelves_[i].height > bucket) taller.push_back(i);
  }
  std::ranges::stable_sort(taller, {}, [&](std::size_t i) { return shelves_[i].height; });
  for (auto i : taller) {
    if (auto placed = place(i, width)) return placed;
  }
  for (std::size_t i = 0; i < shelves_.size(); ++i) {
    if (shelves_[i].free_rows && shelves_[i].height >= height) return open_shelf(i, shelves_[i].height);
  }
  return std::nullopt;
}

bool AtlasAllocator::deallocate(std::uint32_t id) {
  auto location = locations_.find(id);
  if (location == locations_.end()) return false;
  const auto [shelf_y, x] = location->second;
  locations_.erase(location);

  auto shelf_index = shelf_at(shelf_y);
  auto& items = shelves_[shelf_index].items;
  auto item = std::ranges::find(items, x, &Item::x);
  item->id = 0;
  auto index = std::size_t(item - items.begin());
  if (index + 1 < items.size() && items[index + 1].id == 0) {
    items[index].width = std::uint16_t(items[index].width + items[index + 1].width);
    items.erase(items.begin() + std::ptrdiff_t(index) + 1);
  }
  if (index > 0 && items[index - 1].id == 0) {
    items[index - 1].width = std::uint16_t(items[index - 1].width + items[index].width);
    items.erase(items.begin() + std::ptrdiff_t(index));
  }
  if (items.size() > 1 || items.front().id != 0) {
    measure(shelves_[shelf_index]);
    return true;
  }

  // The shelf is empty: its rows become free and join the free runs beside it.
  shelves_[shelf_index].free_rows = true;
  shelves_[shelf_index].items.clear();
  shelves_[shelf_index].widest_free = 0;
  if (shelf_index + 1 < shelves_.size() && shelves_[shelf_index + 1].free_rows) {
    shelves_[shelf_index].height = std::uint16_t(shelves_[shelf_index].height + shelves_[shelf_index + 1].height);
    shelves_.erase(shelves_.begin() + std::ptrdiff_t(shelf_index) + 1);
  }
  if (shelf_index > 0 && shelves_[shelf_index - 1].free_rows) {
    shelves_[shelf_index - 1].height = std::uint16_t(shelves_[shelf_index - 1].height + shelves_[shelf_index].height);
    shelves_.erase(shelves_.begin() + std::ptrdiff_t(shelf_index));
  }
  return true;
}

}  // namespace zeph_gpu_renderer::renderer::atlas_allocator
