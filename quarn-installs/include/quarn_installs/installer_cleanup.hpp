#pragma once

#include <chrono>
#include <filesystem>

// Deletion of a downloaded installer that is no longer needed. It never
// deletes anything whose real location is outside the download folder, tries
// a failed removal five times with growing, jittered pauses, and reports
// nothing to its caller: a refusal and the final failure are log lines.
namespace quarn_installs {

// How a pause between two attempts is slept; tests give a shorter one.
using CleanupPause = void (*)(std::chrono::milliseconds);

// Holds the installer to the current download folder.
void delete_downloaded_installer(const std::filesystem::path& installer);

// Holds the installer to the given folder.
void delete_downloaded_installer_in(const std::filesystem::path& installer, const std::filesystem::path& folder,
                                    CleanupPause pause = nullptr);

}  // namespace quarn_installs
