#pragma once

#include <expected>
#include <filesystem>

#include "quarn_project_registry/errors.hpp"

// Whether a project is open in an editor: a running editor holds an
// exclusive flock on Temp/VornaLockfile of the project it has open. The
// probe takes the same lock for an instant and never creates, changes or
// deletes anything.
namespace quarn_project_registry {

enum class LockProbe : unsigned char { NotHeld, Held };

// Probes one lock file. A failed open ends the probe with its error.
std::expected<LockProbe, IoFailure> probe_lock_file(const std::filesystem::path& lock_file);

// True only when another open file description holds a lock on the
// project's lock file; every error reads as false.
bool lockfile_held(const std::filesystem::path& project_folder);

}  // namespace quarn_project_registry
