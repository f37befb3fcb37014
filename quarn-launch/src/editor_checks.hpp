#pragma once

#include <optional>

#include "quarn_launch/choose.hpp"
#include "quarn_launch/errors.hpp"

namespace quarn_launch {

// Why the editor cannot be started: its executable is gone (EditorFilesMissing
// when the location is known to be missing, a plain "editor executable not
// found at ..." when its drive may only be absent) or an empty file
// (EditorInstallDamaged). None when it can.
std::optional<Failure> editor_executable_failure(const InstalledEditor& editor);

}  // namespace quarn_launch
