#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "desktop_files.hpp"
#include "log_targets.hpp"
#include "foundation/log.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_installs/editor_desktop_entry.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_proc/os_error.hpp"
#include "quarn_proc/probe.hpp"
#include "text.hpp"

namespace quarn_installs::install_exec {
namespace {

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;
using desktop_files::kIconName;
constexpr std::string_view kEntryFile = "vornaquarn-vorna-editor.desktop";

void log_line(const std::string& line) { foundation::log::warn(kLogTarget, line); }

// An environment value that is set, valid UTF-8 and not blank once trimmed.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !foundation::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = foundation::trim_unicode_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Path text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(const std::string& bytes) {
  return foundation::lossy_utf8_per_byte(bytes);
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string entry_content(std::string_view exec) {
  return "[Desktop Entry]\nType=Application\nName=Vorna Editor\nComment=Vorna Editor (managed by Vorna Quarn)\nIcon=" +
         std::string(kIconName) + "\nExec=" + std::string(exec) +
         "\nTerminal=false\nCategories=Development;\nStartupWMClass=Vorna\n";
}

std::filesystem::path theme_folder_of(const std::filesystem::path& data) { return data / "icons" / "hicolor"; }

std::string icon_file_name() { return std::string(kIconName) + ".png"; }

// Installs the icon; true when the theme needs a refresh.
bool install_icon(const std::filesystem::path& editor_folder, const std::filesystem::path& data) {
  const std::filesystem::path source = editor_folder / "Editor" / "Data" / "Resources" / "LargeVornaAppIcon.png";
  std::error_code error;
  auto icon = desktop_files::read_regular(source, error);
  if (!icon) {
    log_line("editor desktop icon: could not read " + source.string() + ": " + quarn_proc::os_error_text(error.value()));
    return false;
  }
  if (icon->empty()) {
    log_line("editor desktop icon: the Editor's icon is empty");
    return false;
  }
  const std::string size = icon_size_folder(*icon);
  const std::filesystem::path theme = theme_folder_of(data);
  const std::filesystem::path target = theme / size / "apps" / icon_file_name();
  std::error_code ignored;
  bool changed = false;
  if (auto existing = desktop_files::read_regular(target, ignored); !existing || *existing != *icon) {
    if (auto failure = desktop_files::write_with_folders(target, *icon)) {
      log_line("editor desktop icon: could not install: " + *failure);
      return false;
    }
    changed = true;
  }
  const bool removed = remove_editor_icons(data, size);
  if (changed || removed) return true;
  auto cache = desktop_files::read_regular(theme / "icon-theme.cache", ignored);
  return cache && cache->find(kIconName) == std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> data_home_from(std::optional<std::string_view> data_home,
                                                    std::optional<std::string_view> home) {
  // A value counts only when it is text and not blank; the trimmed text is
  // used, absolute or not.
  auto usable = [](std::optional<std::string_view> value) -> std::optional<std::string_view> {
    if (!value || !foundation::is_valid_utf8(*value)) return std::nullopt;
    const std::string_view trimmed = foundation::trim_unicode_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  if (auto data = usable(data_home)) return std::filesystem::path(std::string(*data));
  if (auto user = usable(home)) return std::filesystem::path(std::string(*user)) / ".local" / "share";
  return std::nullopt;
}

std::string desktop_launcher() {
  if (auto appimage = env_text("APPIMAGE")) return *appimage;
  const char* path = std::getenv("PATH");
  if (path != nullptr && foundation::is_valid_utf8(path)) {
    std::string_view rest(path);
    while (!rest.empty() || rest.data() != nullptr) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        const std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / "vornaquarn";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
          return lossy_text(candidate.string());
        }
      }
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  if (auto exe = quarn_proc::current_exe()) return lossy_text(exe->string());
  return {};
}

std::string desktop_exec_value(std::string_view launcher) {
  std::string quoted = "\"";
  for (char c : launcher) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '$': quoted += "\\$"; break;
      case '\\': quoted += "\\\\"; break;
      case '`': quoted += "\\`"; break;
      case '%': quoted += "%%"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  return escaped;
}

std::string icon_size_folder(std::string_view png) {
  static constexpr std::array<std::uint32_t, 15> kSizes = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 160, 192, 256, 384, 512};
  if (png.size() >= 24 && png.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && png.substr(12, 4) == "IHDR") {
    const std::uint32_t width = big_endian(png, 16);
    if (width == big_endian(png, 20)) {
      for (std::uint32_t size : kSizes) {
        if (size == width) return std::to_string(width) + "x" + std::to_string(width);
      }
    }
  }
  return "256x256";
}

void write_desktop_entry(const std::filesystem::path& editor_folder) {
  const auto data = editor_data_home();
  if (!data) {
    log_line("editor desktop entry: no XDG_DATA_HOME or HOME \u2014 skipped");
    return;
  }
  const std::string launcher = desktop_launcher();
  if (install_icon(editor_folder, *data)) refresh_icon_theme(theme_folder_of(*data));
  if (desktop_files::has_control_character(launcher)) {
    log_line("editor desktop entry: exec path contains a control character \u2014 skipped");
    return;
  }
  const std::string content = entry_content(desktop_exec_value(launcher));
  const std::filesystem::path entry = *data / "applications" / std::string(kEntryFile);
  std::error_code ignored;
  if (auto existing = desktop_files::read_regular(entry, ignored); existing && *existing == content) return;
  if (auto failure = desktop_files::write_with_folders(entry, content)) {
    log_line("editor desktop entry: could not write: " + *failure);
  }
}

void remove_editor_desktop_entry() {
  if (auto data = editor_data_home()) remove_desktop_entry_files(*data);
}

void remove_desktop_entry_files(const std::filesystem::path& data_folder) {
  ::unlink((data_folder / "applications" / std::string(kEntryFile)).c_str());
  if (remove_editor_icons(data_folder, std::nullopt)) refresh_icon_theme(theme_folder_of(data_folder));
}

bool remove_editor_icons(const std::filesystem::path& data_folder, std::optional<std::string_view> keep) {
  std::error_code error;
  std::filesystem::directory_iterator listing(theme_folder_of(data_folder), error);
  if (error) return false;
  bool removed = false;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) break;
    // The listing's type does not follow symbolic links, so a linked size
    // folder is never entered.
    std::error_code type_error;
    if (!listing->is_directory(type_error) || listing->is_symlink(type_error)) continue;
    const std::string name = lossy_text(listing->path().filename().string());
    if (keep && name == *keep) continue;
    if (::unlink((listing->path() / "apps" / icon_file_name()).c_str()) == 0) removed = true;
  }
  return removed;
}

void refresh_icon_theme(const std::filesystem::path& theme_folder, std::chrono::milliseconds deadline) {
  const int fd = ::open(theme_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    log_line("editor desktop icon: could not refresh the icon theme: " + quarn_proc::os_error_text(errno));
  } else {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::futimens(fd, times) != 0) {
      log_line("editor desktop icon: could not refresh the icon theme: " + quarn_proc::os_error_text(errno));
    }
    ::close(fd);
  }
  struct stat info {};
  if (::stat((theme_folder / "icon-theme.cache").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  quarn_proc::Command command("gtk-update-icon-cache");
  command.arg("-f").arg("-t").arg("-q").arg(theme_folder.string());
  quarn_proc::prepare_child_command(command);
  // Like every child of the program it gets a deadline: a cache program that
  // hangs must not hold the install's thread forever.
  (void)quarn_proc::run_with_timeout(command, std::chrono::steady_clock::now() + deadline);
}

}  // namespace quarn_installs::install_exec
