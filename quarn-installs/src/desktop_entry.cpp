#include "quarn_installs/desktop_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "desktop_files.hpp"
#include "paths.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/discovery.hpp"
#include "quarn_installs/editor_desktop_entry.hpp"
#include "versioned_entries.hpp"

namespace quarn_installs {
namespace {

constexpr std::string_view kFormatMarker = "X-VornaQuarn-Entry-Format=2";

bool ends_with_version_suffix(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix) &&
         quarn_editor_discovery::is_version_named(text.substr(0, text.size() - suffix.size()),
                                                  quarn_editor_discovery::kFolderReleaseLetters);
}

// The version without surrounding blanks and without the architecture
// suffix of a version-shaped text ("2022.3.10f1-arm64" and
// "2022.3.10f1-x86_64" share one entry).
std::string_view version_key(std::string_view version) {
  const std::string_view trimmed = foundation::trim_unicode_space(version);
  for (std::string_view suffix : {std::string_view("-x86_64"), std::string_view("-arm64")}) {
    if (ends_with_version_suffix(trimmed, suffix)) return trimmed.substr(0, trimmed.size() - suffix.size());
  }
  return trimmed;
}

std::string doubled_backslashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

std::string entry_content(std::string_view sanitized, std::string_view executable) {
  const std::string version(sanitized);
  return "[Desktop Entry]\nType=Application\nName=Vorna Editor " + version + "\nComment=Vorna Editor " + version +
         " (managed by Vorna Quarn)\nIcon=" + std::string(desktop_files::kIconName) +
         "\nExec=" + install_exec::desktop_exec_value(executable) + "\nTryExec=" + doubled_backslashes(executable) +
         "\n" + std::string(kFormatMarker) + "\nTerminal=false\nCategories=Development;\nNoDisplay=true\n" +
         "StartupWMClass=Vorna-" + version + "\n";
}

bool is_file_name_with_prefix(std::string_view name) {
  return name.ends_with(".desktop") && name.substr(0, name.size() - 8).starts_with(kVersionedEntryPrefix);
}

// Whether a versioned entry launches the executable. Entries of the current
// format double the backslashes of their TryExec value; older ones do not.
bool launches(std::string_view content, std::string_view plain_target, std::string_view doubled_target) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r') && end < content.size()) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  bool current_format = false;
  for (std::string_view line : lines) current_format = current_format || line == kFormatMarker;
  const std::string_view target = current_format ? doubled_target : plain_target;
  for (std::string_view line : lines) {
    if (line == target) return true;
  }
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a process of this machine was started through `link`. Only a
// second name (a hard link) shows up this way: the kernel records a started
// symbolic link by its target. When /proc cannot be read the link counts as
// in use.
bool started_through(const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::directory_iterator listing("/proc", error);
  if (error) return true;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) return true;
    const std::string name = listing->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(listing->path() / "exe", link_error);
    if (!link_error && same_path(exe, link)) return true;
  }
  return false;
}

}  // namespace

namespace versioned_entries {

std::optional<std::string> sanitized_version(std::string_view version) {
  std::string sanitized = desktop_id_component(version_key(version));
  if (sanitized.empty()) return std::nullopt;
  return sanitized;
}

std::string executable_text(const std::filesystem::path& executable) {
  return foundation::lossy_utf8_per_byte(executable.native());
}

bool empty_executable(const std::filesystem::path& executable) {
  struct stat info {};
  return ::stat(executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

void refresh_launcher_entry_from(const std::filesystem::path& executable) {
  if (auto folder = parent_of(executable)) {
    if (auto install_folder = parent_of(*folder)) install_exec::write_desktop_entry(*install_folder);
  }
}

}  // namespace versioned_entries

using namespace versioned_entries;

std::optional<std::filesystem::path> editor_data_home() {
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  return install_exec::data_home_from(env("XDG_DATA_HOME"), env("HOME"));
}

std::string desktop_id_component(std::string_view text) {
  const std::string valid = foundation::lossy_utf8_per_byte(text);
  std::string out;
  for (char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (allowed) {
      out += c;
    } else if (byte < 0x80 || byte >= 0xC0) {
      // An ASCII character or the first byte of a longer one: one "-" per
      // character; the bytes that continue it add nothing.
      out += '-';
    }
  }
  return out;
}

std::optional<std::string> versioned_desktop_entry_id(std::string_view version) {
  auto sanitized = sanitized_version(version);
  if (!sanitized) return std::nullopt;
  return std::string(kVersionedEntryPrefix) + *sanitized;
}

std::optional<std::filesystem::path> versioned_desktop_entry_path(const std::filesystem::path& data_home,
                                                                  std::string_view version) {
  auto id = versioned_desktop_entry_id(version);
  if (!id) return std::nullopt;
  return data_home / "applications" / (*id + ".desktop");
}

void write_versioned_desktop_entry(const std::filesystem::path& data_home, std::string_view executable,
                                   std::string_view version) {
  const auto sanitized = sanitized_version(version);
  if (!sanitized || desktop_files::has_control_character(executable)) return;
  // A missing or unreadable executable still gets its entry: TryExec lets
  // the desktop hide it while the file is away.
  if (empty_executable(std::filesystem::path(std::string(executable)))) return;
  const std::string content = entry_content(*sanitized, executable);
  const auto path = *versioned_desktop_entry_path(data_home, version);
  std::error_code ignored;
  if (auto existing = desktop_files::read_regular(path, ignored);
      existing && foundation::invalid_utf8_offset(*existing) == std::string::npos && *existing == content) {
    return;
  }
  (void)desktop_files::write_with_folders(path, content);
}

void ensure_editor_desktop_entry(const std::filesystem::path& executable, std::string_view version) {
  if (!sanitized_version(version)) return;
  remove_legacy_launcher_link(executable, version);
  refresh_launcher_entry_from(executable);
  if (auto data_home = editor_data_home()) {
    write_versioned_desktop_entry(*data_home, executable_text(executable), version);
  }
}

void remove_editor_desktop_entries(std::string_view version, const std::optional<std::filesystem::path>& executable) {
  if (auto data_home = editor_data_home()) {
    if (auto path = versioned_desktop_entry_path(*data_home, version)) ::unlink(path->c_str());
    if (executable) {
      const std::string text = executable_text(*executable);
      const std::string plain = "TryExec=" + text;
      const std::string doubled = "TryExec=" + doubled_backslashes(text);
      std::error_code error;
      std::filesystem::directory_iterator listing(*data_home / "applications", error);
      for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        if (!is_file_name_with_prefix(foundation::lossy_utf8_per_byte(listing->path().filename().native()))) continue;
        std::error_code read_error;
        auto content = desktop_files::read_regular(listing->path(), read_error);
        if (!content || foundation::invalid_utf8_offset(*content) != std::string::npos) continue;
        if (launches(*content, plain, doubled)) ::unlink(listing->path().c_str());
      }
    }
  }
  if (executable) remove_legacy_launcher_link(*executable, version);
}

void remove_legacy_launcher_link(const std::filesystem::path& executable, std::string_view version) {
  const auto id = versioned_desktop_entry_id(version);
  if (!id) return;
  const auto folder = parent_of(executable);
  const std::filesystem::path link =
      (folder && !folder->empty() ? *folder : std::filesystem::path(".")) / std::filesystem::path(*id);
  struct stat link_info {};
  if (::lstat(link.c_str(), &link_info) != 0) return;
  if (S_ISLNK(link_info.st_mode)) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (error || !same_path(target, executable)) return;
  } else {
    // Anything else is removed only when it is a second name of the
    // executable; an unrelated file of that name stays.
    struct stat executable_info {};
    if (::stat(executable.c_str(), &executable_info) != 0 || !same_file(link_info, executable_info)) return;
  }
  if (started_through(link)) return;
  ::unlink(link.c_str());
}

}  // namespace quarn_installs
