#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "quarn_projects/errors.hpp"

// The project refresh: re-reading project folders into their records. A
// refresh that is running learns from the edit map which projects were
// rewritten or removed behind its back.
namespace quarn_projects::project_refresh {

enum class SettingsEditKind : unsigned char { CloudUnlink = 0, CloudLink = 1, Invalidated = 2 };

struct SettingsEdit {
  std::uint64_t generation = 0;
  SettingsEditKind kind = SettingsEditKind::Invalidated;
};

struct SettingsEditMap {
  std::mutex mutex;
  std::map<std::string, SettingsEdit, std::less<>> edits;
};

std::atomic<std::uint64_t>& settings_edit_generation();
SettingsEditMap& settings_edit_map();

// A project's settings asset is about to be rewritten by a link or unlink.
void begin_settings_edit(std::string_view project_path, SettingsEditKind kind);
// Whatever a running refresh read of this project is stale.
void invalidate_project_refresh(std::string_view project_path);

// Re-reads the facts of one registered project; a missing row is an error.
std::expected<void, ChainedError> refresh_project_at(std::string_view project_path);

}  // namespace quarn_projects::project_refresh
