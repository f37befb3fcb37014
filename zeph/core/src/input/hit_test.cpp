#include "zeph/window/hit_test.hpp"

#include <algorithm>
#include <optional>
#include <random>

#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

bool total_at_most(float a, float b) { return total_order(a, b) <= 0; }

std::uint64_t process_hash_key() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return key;
}

}  // namespace

bool bounds_contain(const geometry::Bounds<float>& bounds, geometry::Point<float> point) {
  const float far_x = bounds.origin.x + bounds.size.width;
  const float far_y = bounds.origin.y + bounds.size.height;
  return total_at_most(bounds.origin.x, point.x) && total_less(point.x, far_x) &&
         total_at_most(bounds.origin.y, point.y) && total_less(point.y, far_y);
}

bool HitRegion::contains(geometry::Point<float> point) const {
  if (!bounds_contain(content_mask.bounds, point)) return false;
  if (fragments) {
    return std::any_of(fragments->begin(), fragments->end(),
                       [&](const geometry::Bounds<float>& fragment) { return bounds_contain(fragment, point); });
  }
  return bounds_contain(bounds, point);
}

bool HitRegion::is_hovered(const Window& window) const {
  if (window.captured_hit_region == id) return true;
  if (window.input_modality == InputModality::Keyboard) return false;
  return window.mouse_hit_test.is_hovered(id);
}

bool HitRegion::is_hit(const Window& window) const { return window.mouse_hit_test.is_hit(id); }

std::size_t HitRegionIdHash::operator()(HitRegionId id) const noexcept {
  // splitmix64's finaliser over the keyed id.
  std::uint64_t z = id ^ process_hash_key();
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

std::span<const HitRegionId> HoverHitTest::hovered_ids() const {
  return {hit_ids.begin(), std::min(hover_count, hit_ids.size())};
}

bool HoverHitTest::is_hovered(HitRegionId id) const {
  const auto hovered = hovered_ids();
  return std::find(hovered.begin(), hovered.end(), id) != hovered.end();
}

bool HoverHitTest::is_hit(HitRegionId id) const {
  return std::find(hit_ids.begin(), hit_ids.end(), id) != hit_ids.end();
}

HoverHitTest hit_test(std::span<const HitRegion> regions, geometry::Point<float> point) {
  HoverHitTest result;
  result.regions.reserve(regions.size());
  std::optional<std::size_t> hover_count;
  bool opaque_hit = false;
  std::size_t rank = 0;
  for (auto it = regions.rbegin(); it != regions.rend(); ++it, ++rank) {
    const HitRegion& region = *it;
    result.regions.insert_or_assign(region.id, HitRegionEntry{region.attached, rank});
    if (opaque_hit || !region.contains(point)) continue;
    result.hit_ids.push_back(region.id);
    if (!hover_count && region.behavior != 0) hover_count = result.hit_ids.size();
    if (region.behavior == 1) opaque_hit = true;
  }
  result.hover_count = hover_count.value_or(result.hit_ids.size());
  return result;
}

scene::ContentMask intersect_content_masks(const scene::ContentMask& a, const scene::ContentMask& b) {
  // The fade of the edge that ends up inner; the larger one where both
  // edges coincide. `inner_is_a` compares a's edge against b's.
  const auto pick = [](std::strong_ordering a_vs_b, bool larger_is_inner, float fade_a, float fade_b) {
    if (a_vs_b == 0) return total_max(fade_a, fade_b);
    const bool a_inner = larger_is_inner ? a_vs_b > 0 : a_vs_b < 0;
    return a_inner ? fade_a : fade_b;
  };
  const float a_far_x = a.bounds.origin.x + a.bounds.size.width;
  const float a_far_y = a.bounds.origin.y + a.bounds.size.height;
  const float b_far_x = b.bounds.origin.x + b.bounds.size.width;
  const float b_far_y = b.bounds.origin.y + b.bounds.size.height;

  scene::ContentMask mask;
  mask.bounds.origin.x = total_max(a.bounds.origin.x, b.bounds.origin.x);
  mask.bounds.origin.y = total_max(a.bounds.origin.y, b.bounds.origin.y);
  const float far_x = total_min(a_far_x, b_far_x);
  const float far_y = total_min(a_far_y, b_far_y);
  mask.bounds.size.width = total_max(far_x - mask.bounds.origin.x, 0.0f);
  mask.bounds.size.height = total_max(far_y - mask.bounds.origin.y, 0.0f);

  mask.fade_out.top = pick(total_order(a.bounds.origin.y, b.bounds.origin.y), true, a.fade_out.top, b.fade_out.top);
  mask.fade_out.left =
      pick(total_order(a.bounds.origin.x, b.bounds.origin.x), true, a.fade_out.left, b.fade_out.left);
  mask.fade_out.bottom = pick(total_order(a_far_y, b_far_y), false, a.fade_out.bottom, b.fade_out.bottom);
  mask.fade_out.right = pick(total_order(a_far_x, b_far_x), false, a.fade_out.right, b.fade_out.right);
  return mask;
}

HitRegion& Window::push_hit_region(geometry::Bounds<float> bounds, std::uint8_t behavior) {
  HitRegion region;
  region.id = next_hit_region_id++;
  region.bounds = bounds;
  region.content_mask = current_content_mask();
  region.behavior = behavior;
  region.fragments = draw_context.fragments;
  return next_frame().hit_regions.emplace_back(std::move(region));
}

HitRegion Window::register_hit_region(geometry::Bounds<float> bounds, std::uint8_t behavior) {
  return push_hit_region(bounds, behavior);
}

}  // namespace zeph::window
