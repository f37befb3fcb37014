#pragma once

#include <filesystem>
#include <vector>

// Getting rid of files of the shared download folder: another process may be
// downloading under the same name, so a file goes only while this process
// holds the claim on the name it stands for.
namespace quarn_installs::downloads {

// Deletes the file; every error, a missing file included, is ignored.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace quarn_installs::downloads

namespace quarn_installs::downloads_persisted {

// Deletes a ".download" (or ".part") file when no process claims the name
// it stands for; true when it was deleted. Any other name is left alone.
bool discard_partial_if_unclaimed(const std::filesystem::path& partial);

// Deletes a finished download when no process claims its name, only inside
// its download folder; true when it was deleted.
bool discard_download_if_unclaimed(const std::filesystem::path& path);

// The installer files deleted when the program ends, replacing the earlier
// list; the first non-empty list registers the shutdown hook.
void set_exit_cleanup_files(std::vector<std::filesystem::path> paths);

// The shutdown hook: deletes every file of the list, each only inside its
// own parent folder.
void run_exit_cleanup();

}  // namespace quarn_installs::downloads_persisted
