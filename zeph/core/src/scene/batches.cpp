#include <optional>

#include "zeph/scene/scene.hpp"

namespace zeph::scene {

namespace {

constexpr std::size_t kKinds = 10;
constexpr std::size_t kBoundaryKind = 9;

// Where a list's head sorts: by order, then by kind rank. A begin boundary
// ranks before everything of its order and an end boundary after it.
struct HeadKey {
  DrawOrder order;
  std::uint32_t rank;
  friend auto operator<=>(const HeadKey&, const HeadKey&) = default;
};

template <class List>
bool smoothing_differs(const List& list, std::size_t first, std::size_t next) {
  return (list[first].corner_smoothing > 0.0f) != (list[next].corner_smoothing > 0.0f);
}

}  // namespace

BatchIterator::BatchIterator(const Scene& scene) : scene_(&scene) {}

std::optional<Batch> BatchIterator::next() {
  const Scene& s = *scene_;
  const std::size_t sizes[kKinds] = {
      s.shadows_.size(),           s.quads_.size(),
      s.paths_.size(),             s.underlines_.size(),
      s.monochrome_sprites_.size(), s.subpixel_sprites_.size(),
      s.polychrome_sprites_.size(), s.surfaces_.size(),
      s.backdrop_filters_.size(),   s.filter_boundaries_.size(),
  };
  auto order_at = [&](std::size_t kind, std::size_t index) -> DrawOrder {
    switch (kind) {
      case 0: return s.shadows_[index].order;
      case 1: return s.quads_[index].order;
      case 2: return s.paths_[index].order;
      case 3: return s.underlines_[index].order;
      case 4: return s.monochrome_sprites_[index].order;
      case 5: return s.subpixel_sprites_[index].order;
      case 6: return s.polychrome_sprites_[index].order;
      case 7: return s.surfaces_[index].order;
      case 8: return s.backdrop_filters_[index].order;
      default: return s.filter_boundaries_[index].order;
    }
  };
  auto key_at = [&](std::size_t kind, std::size_t index) -> HeadKey {
    if (kind == kBoundaryKind) return HeadKey{order_at(kind, index), s.filter_boundaries_[index].begin ? 0u : 10u};
    return HeadKey{order_at(kind, index), static_cast<std::uint32_t>(kind + 1)};
  };

  std::optional<std::size_t> chosen;
  std::optional<HeadKey> chosen_key;
  std::optional<HeadKey> runner_up;
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (cursors_[kind] >= sizes[kind]) continue;
    const HeadKey key = key_at(kind, cursors_[kind]);
    if (!chosen_key || key < *chosen_key) {
      runner_up = chosen_key;
      chosen = kind;
      chosen_key = key;
    } else if (!runner_up || key < *runner_up) {
      runner_up = key;
    }
  }
  if (!chosen) return std::nullopt;

  const std::size_t kind = *chosen;
  const std::size_t start = cursors_[kind];
  if (kind == kBoundaryKind) {
    cursors_[kind] = start + 1;
    return FilterBoundaryBatch{start};
  }

  // The batch runs while the next record still sorts before every other
  // list's head and nothing forces a pipeline or texture change.
  auto breaks = [&](std::size_t next) -> bool {
    switch (kind) {
      case 0: return smoothing_differs(s.shadows_, start, next);
      case 1: return smoothing_differs(s.quads_, start, next);
      case 4: return s.monochrome_sprites_[next].tile.texture_id != s.monochrome_sprites_[start].tile.texture_id;
      case 5: return s.subpixel_sprites_[next].tile.texture_id != s.subpixel_sprites_[start].tile.texture_id;
      case 6:
        return s.polychrome_sprites_[next].tile.texture_id != s.polychrome_sprites_[start].tile.texture_id ||
               smoothing_differs(s.polychrome_sprites_, start, next);
      default: return false;
    }
  };
  std::size_t end = start + 1;
  while (end < sizes[kind]) {
    if (runner_up && !(key_at(kind, end) < *runner_up)) break;
    if (breaks(end)) break;
    ++end;
  }
  cursors_[kind] = end;
  const IndexRange range{start, end};

  switch (kind) {
    case 0: return ShadowsStep{s.shadows_[start].corner_smoothing > 0.0f, range};
    case 1: return QuadsStep{s.quads_[start].corner_smoothing > 0.0f, range};
    case 2: {
      std::size_t vertices = 0;
      for (std::size_t i = start; i < end; ++i) vertices += s.paths_[i].vertices.size();
      // Paths of one order never overlap, so each may be its own sprite;
      // otherwise one sprite covers the whole batch.
      const std::size_t sprites = s.paths_[start].order == s.paths_[end - 1].order ? end - start : 1;
      return PathsStep{vertices, sprites, range};
    }
    case 3: return UnderlinesStep{range};
    case 4: return MonochromeSpritesStep{range, s.monochrome_sprites_[start].tile.texture_id};
    case 5: return SubpixelSpritesStep{range, s.subpixel_sprites_[start].tile.texture_id};
    case 6:
      return PolychromeSpritesStep{s.polychrome_sprites_[start].corner_smoothing > 0.0f, range,
                                   s.polychrome_sprites_[start].tile.texture_id};
    case 7: return SurfacesStep{range};
    default: return BackdropFiltersStep{range};
  }
}

}  // namespace zeph::scene
