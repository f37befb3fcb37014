#include "quarn_projects/names_and_tags.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "foundation/utf8.hpp"
#include "quarn_keyring/text_whitespace.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/case.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_template_attestation/reserved_names.hpp"
#include "seam_slots.hpp"

namespace quarn_projects {

using quarn_store::Json;

namespace {

bool forbidden_in_name(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"%*/:<>?\\`|").find(c) != std::string_view::npos;
}

bool forbidden_in_location(char c) { return c == '\0' || c == '%' || c == ':' || c == '`'; }

bool forbidden_in_tag(char32_t c) {
  return c < 0x20 || c == 0x7F || std::u32string_view(U"\"*,/:<>?\\|").find(c) != std::u32string_view::npos;
}

struct TagSorterSlot {
  std::mutex mutex;
  TagSorter sorter;
};

TagSorterSlot& tag_sorter_slot() {
  static TagSorterSlot slot;
  return slot;
}

// The longest start of at most `limit` UTF-16 units.
std::string_view within_utf16_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = foundation::decode_utf8_at(text, at);
    units += c.code_point > 0xFFFF ? 2 : 1;
    if (units > limit) break;
    at += c.length;
  }
  return text.substr(0, at);
}

}  // namespace

bool detail::fill_tag_sorter(TagSorter sorter) {
  auto& slot = tag_sorter_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.sorter) return false;
  slot.sorter = std::move(sorter);
  return true;
}

std::optional<ProjectNameProblem> check_project_name(std::string_view name) {
  using Kind = ProjectNameProblem::Kind;
  if (name.size() > kMaxProjectNameBytes) return ProjectNameProblem{Kind::NameTooLong, kMaxProjectNameBytes};
  if (name.empty()) return std::nullopt;
  const bool reserved = quarn_template_attestation::is_windows_reserved_name(name);
  const bool forbidden = std::any_of(name.begin(), name.end(), forbidden_in_name);
  const bool bad_ends = name.front() == ' ' || name.back() == ' ' || name.back() == '.';
  if (!reserved && !forbidden && !bad_ends) return std::nullopt;
  if (reserved && !forbidden) return ProjectNameProblem{Kind::ReservedName};
  return ProjectNameProblem{Kind::InvalidName};
}

std::optional<NewProjectPathProblem> check_new_project_path(std::string_view location, std::string_view name,
                                                            std::size_t content_length) {
  using Kind = NewProjectPathProblem::Kind;
  if (location.empty()) return std::nullopt;
  if (!name.empty()) {
    const std::size_t full = location.size() + 1 + name.size();
    if (full > kMaxProjectPathBytes) return NewProjectPathProblem{Kind::PathTooLong, kMaxProjectPathBytes};
    if (full + std::max(name.size() + 32, content_length) + 1 > kMaxProjectPathBytes) {
      return NewProjectPathProblem{Kind::FullPathTooLong};
    }
  }
  if (std::any_of(location.begin(), location.end(), forbidden_in_location)) {
    return NewProjectPathProblem{Kind::InvalidCharacters};
  }
  return std::nullopt;
}

std::string normalize_tag(std::string_view text) {
  std::string allowed;
  allowed.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = foundation::decode_utf8_at(text, at);
    if (!forbidden_in_tag(c.code_point)) allowed.append(text.substr(at, c.length));
    at += c.length;
  }
  const std::string lowered = quarn_store::lowercase_full(quarn_keyring::collapse_whitespace(allowed, U' '));
  const std::string_view trimmed = quarn_keyring::trim_whitespace(lowered);
  // The cut may end on a space, which goes too.
  return std::string(quarn_keyring::trim_whitespace(within_utf16_units(trimmed, kMaxTagUtf16Units)));
}

std::vector<std::string> normalize_tag_list(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    std::string normal = normalize_tag(tag);
    if (normal.empty() || std::find(kept.begin(), kept.end(), normal) != kept.end()) continue;
    kept.push_back(std::move(normal));
  }
  TagSorter sorter;
  {
    auto& slot = tag_sorter_slot();
    std::lock_guard lock(slot.mutex);
    sorter = slot.sorter;
  }
  if (sorter) {
    std::stable_sort(kept.begin(), kept.end(), sorter);
  } else {
    std::sort(kept.begin(), kept.end());
  }
  return kept;
}

std::expected<bool, ChainedError> set_project_tags(std::string_view path, const std::vector<std::string>& tags) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::vector<std::string> stored = normalize_tag_list(tags);
  if (stored.size() > kMaxTagsPerProject) stored.resize(kMaxTagsPerProject);
  Json array = Json::array();
  for (auto& tag : stored) array.push_back(std::move(tag));
  return edit_record_if_present(*connection, path, NonObject::NullAsEmpty,
                                [&](Json& object) { quarn_store::set_member(object, "tags", array); });
}

}  // namespace quarn_projects
