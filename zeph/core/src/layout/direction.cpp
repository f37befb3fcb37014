// Writing directions: every computation first resolves each node's
// direction from its `dir`, its own text and its content, writes it into the
// engine style (which places rtl content and scroll gutters) and into the
// shared cell the inline code reads.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/panic.hpp"
#include "zeph/layout/layout_engine.hpp"

namespace zeph::layout {

namespace {

constexpr std::uint8_t kDirNone = 0;
constexpr std::uint8_t kDirLtr = 1;
constexpr std::uint8_t kDirRtl = 2;
constexpr std::uint8_t kDirAuto = 3;

[[noreturn]] void no_record() { foundation::fatal("no entry found for key"); }

std::uint8_t first_strong_direction(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) continue;
    switch (u_charDirection(c)) {
      case U_LEFT_TO_RIGHT:
        return kLeftToRight;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return kRightToLeft;
      default:
        break;
    }
  }
  return kNoDirection;
}

}  // namespace

void LayoutEngine::propagate_direction(LayoutId node, std::uint8_t inherited, LayoutIdMap<bool>& visited,
                                       std::vector<LayoutId>& changed) {
  if (!visited.emplace(node, true).second) return;
  auto found = node_records_.find(node);
  if (found == node_records_.end()) return;
  LayoutNodeRecord& record = found->second;
  std::uint8_t direction = inherited;
  switch (record.dir) {
    case kDirLtr:
      direction = kLeftToRight;
      break;
    case kDirRtl:
      direction = kRightToLeft;
      break;
    case kDirAuto: {
      const std::uint8_t content = content_direction(node);
      direction = content == kNoDirection ? kLeftToRight : content;
      break;
    }
    case kDirNone:
    default:
      break;
  }
  if (record.direction.get() != direction) {
    changed.push_back(node);
    record.direction.set(direction);
  }
  const engine::Direction engine_direction = direction == kRightToLeft ? engine::Direction::Rtl : engine::Direction::Ltr;
  if (tree_.style(node).direction != engine_direction) {
    engine::Style style = tree_.style(node);
    style.direction = engine_direction;
    tree_.set_style(node, style);
  }
  const std::vector<LayoutId> children(tree_.children(node).begin(), tree_.children(node).end());
  for (LayoutId child : children) propagate_direction(child, direction, visited, changed);
  // The record may have moved while children were visited; look it up again.
  auto again = node_records_.find(node);
  if (again != node_records_.end() && again->second.direction_sources) {
    const std::vector<LayoutId> sources = *again->second.direction_sources;
    for (LayoutId source : sources) propagate_direction(source, direction, visited, changed);
  }
}

std::uint8_t LayoutEngine::content_direction(LayoutId node) const {
  const LayoutNodeRecord* own = record(node);
  if (own == nullptr) return kNoDirection;
  if (own->text_direction != kNoDirection) return own->text_direction;
  if (own->content_direction != kNoDirection) return own->content_direction;
  std::span<const LayoutId> sources =
      own->direction_sources ? std::span<const LayoutId>(*own->direction_sources) : tree_.children(node);
  for (LayoutId source : sources) {
    const LayoutNodeRecord* child = record(source);
    if (child == nullptr || child->dir != kDirNone) continue;
    const std::uint8_t found = content_direction(source);
    if (found != kNoDirection) return found;
  }
  return kNoDirection;
}

std::uint8_t LayoutEngine::source_direction(LayoutId id) const {
  const LayoutNodeRecord* own = record(id);
  if (own == nullptr || own->dir != kDirNone) return kNoDirection;
  return content_direction(id);
}

void LayoutEngine::set_content_direction(LayoutId id, std::uint8_t direction) {
  auto found = node_records_.find(id);
  if (found != node_records_.end()) found->second.content_direction = direction;
}

std::pair<std::uint8_t, std::uint8_t> LayoutEngine::node_direction(LayoutId id) const {
  const LayoutNodeRecord* found = record(id);
  if (found == nullptr) no_record();
  return {found->direction.get(), found->unicode_bidi};
}

DirectionCell LayoutEngine::direction_cell(LayoutId id) const {
  const LayoutNodeRecord* found = record(id);
  if (found == nullptr) no_record();
  return found->direction;
}

void LayoutEngine::set_text_direction(LayoutId id, std::shared_ptr<const std::string> text) {
  auto found = node_records_.find(id);
  if (found == node_records_.end() || !text) return;
  found->second.text_direction = first_strong_direction(*text);
}

void LayoutEngine::set_direction_sources(LayoutId id, std::span<const LayoutId> sources) {
  const std::span<const LayoutId> children = tree_.children(id);  // a stale id is fatal
  auto found = node_records_.find(id);
  if (found == node_records_.end()) return;
  if (std::equal(sources.begin(), sources.end(), children.begin(), children.end())) {
    found->second.direction_sources.reset();
  } else {
    found->second.direction_sources = std::vector<LayoutId>(sources.begin(), sources.end());
  }
}

}  // namespace zeph::layout
