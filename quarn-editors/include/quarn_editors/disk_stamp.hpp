#pragma once

// A cheap fingerprint of what the installed-editor list depends on: the
// editor folders under the install roots, the two store documents that name
// editors and roots, and the availability of every listed location. The
// window computes it again and again and reloads the list when it changed.
// Probes of roots and locations run on a named worker pool; a pass waits
// for them until a deadline, and a probe still running then is neither
// waited for nor started again: its late answer waits for the next pass.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarn_editors/availability.hpp"

namespace quarn_editors::disk_stamp {

struct FileStamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct EditorFolderStamp {
  std::filesystem::path folder;
  bool executable_present = false;
  std::optional<FileStamp> modules_json;
};

struct RootStamp {
  std::filesystem::path root;
  // None: the root's probe gave no answer in time (undetermined).
  std::optional<std::vector<EditorFolderStamp>> folders;
};

struct LocationStamp {
  std::string location;
  // Unavailable also stands for "no answer in time".
  availability::LocationAvailability availability = availability::LocationAvailability::Unavailable;
};

struct EditorDiskStamp {
  std::vector<RootStamp> roots;
  std::vector<std::optional<FileStamp>> store_files;  // editors-v2, secondaryInstallPath
  std::vector<LocationStamp> locations;
};

// Paths compare component by component, so "/a//b/" equals "/a/b".
bool operator==(const EditorFolderStamp& a, const EditorFolderStamp& b);
bool operator==(const RootStamp& a, const RootStamp& b);
bool operator==(const LocationStamp& a, const LocationStamp& b);
bool operator==(const EditorDiskStamp& a, const EditorDiskStamp& b);

// The mtime and size of a file, following links; none when unreadable.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The sub-folders of a root (links to folders included), sorted, each with
// its executable's presence and its modules.json stamp.
std::vector<EditorFolderStamp> probe_root(const std::filesystem::path& root);

using RootProbe = std::function<std::vector<EditorFolderStamp>(const std::filesystem::path& root)>;
using LocationProbe = std::function<availability::LocationAvailability(const std::string& location)>;

// What a pass uses; the defaults are the program's. Tests give a short
// deadline and probes of their own.
struct PassOptions {
  std::chrono::milliseconds deadline{2000};
  RootProbe root_probe;          // empty: probe_root
  LocationProbe location_probe;  // empty: availability::probe_location
  std::optional<std::filesystem::path> config_dir;  // none: the program's
};

// One pass. Blocking; never waits for a probe past the deadline.
EditorDiskStamp check_install_roots();
EditorDiskStamp check_install_roots(const PassOptions& options);

// Takes the previous stamp's values for the roots and locations this stamp
// could not determine.
void fill_undetermined_from(EditorDiskStamp& stamp, const EditorDiskStamp& previous);

}  // namespace quarn_editors::disk_stamp
