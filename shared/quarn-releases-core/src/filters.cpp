#include "quarn_releases_core/filters.hpp"

#include "quarn_store/json_library.hpp"

#include "foundation/ascii.hpp"

namespace quarn_releases_core {
JsonValue strip_nulls(JsonValue value) {
  // Iterative, so that an answer nested deeper than the stack is cleaned
  // like any other.
  std::vector<JsonValue*> pending{&value};
  while (!pending.empty()) {
    JsonValue* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      JsonValue cleaned = JsonValue::object();
      for (auto member = current->begin(); member != current->end(); ++member) {
        if (!member.value().is_null()) cleaned[member.key()] = std::move(member.value());
      }
      *current = std::move(cleaned);
    }
    if (current->is_structured()) {
      for (auto& child : *current) pending.push_back(&child);
    }
  }
  return value;
}

std::vector<model::Release> keep_architecture_download(std::vector<model::Release> releases,
                                                       std::string_view architecture) {
  std::vector<model::Release> kept;
  for (auto& release : releases) {
    for (auto& download : release.downloads) {
      if (!foundation::ascii_iequals(download.architecture, architecture)) continue;
      model::Download chosen = std::move(download);
      release.downloads.clear();
      release.downloads.push_back(std::move(chosen));
      kept.push_back(std::move(release));
      break;
    }
  }
  return kept;
}

std::vector<model::Release> keep_version(std::vector<model::Release> releases, std::string_view version) {
  std::vector<model::Release> kept;
  for (auto& release : releases) {
    if (release.version == version) kept.push_back(std::move(release));
  }
  return kept;
}

}  // namespace quarn_releases_core
