#include "zeph/log.hpp"

#include <array>
#include <utility>

#include "foundation/log.hpp"

namespace zeph {

namespace {

constexpr std::string_view kMarker = "zeph/";

// The name each package directory goes by in targets: its namespace.
std::string package_name(std::string_view directory) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNames{{
      {"core", "zeph"},
      {"scheduler", "zeph_scheduler"},
      {"linux", "zeph_ce_linux::linux"},
      {"linux/x11", "zeph_ce_linux::linux::x11"},
  }};
  for (const auto& [folder, name] : kNames) {
    if (folder == directory) return std::string(name);
  }
  std::string name = "zeph::";
  for (char c : directory) {
    if (c == '/')
      name += "::";
    else
      name += c;
  }
  return name;
}

// The first "zeph/" that starts the path or follows a slash.
std::size_t find_marker(std::string_view path) {
  for (std::size_t at = path.find(kMarker); at != std::string_view::npos; at = path.find(kMarker, at + 1)) {
    if (at == 0 || path[at - 1] == '/') return at;
  }
  return std::string_view::npos;
}

std::string_view strip_extensions(std::string_view file) {
  static constexpr std::array<std::string_view, 5> kExtensions = {".cpp", ".hpp", ".cc", ".h", ".inc"};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view extension : kExtensions) {
      if (file.size() > extension.size() && file.ends_with(extension)) {
        file.remove_suffix(extension.size());
        stripped = true;
      }
    }
  }
  return file;
}

}  // namespace

LogSite log_site_of(std::string_view source_path) {
  LogSite site;
  const std::size_t marker = find_marker(source_path);
  if (marker == std::string_view::npos) return site;
  const std::string_view rest = source_path.substr(marker + kMarker.size());
  site.module_path = std::string(kMarker) + std::string(rest);

  const std::size_t src = rest.find("/src/");
  if (src == std::string_view::npos) return site;
  const std::string package = package_name(rest.substr(0, src));
  const std::string_view file = rest.substr(src + 5);
  std::string module;
  for (char c : strip_extensions(file)) {
    if (c == '/')
      module += "::";
    else
      module += c;
  }
  // A file named like its package is the package itself.
  if (file.starts_with(package)) {
    site.target = std::move(module);
  } else {
    site.target = package + "::" + module;
  }
  return site;
}

std::string error_chain_text(std::span<const std::string_view> chain) {
  std::string text;
  for (std::string_view part : chain) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

std::string duplicate_asset_text(std::string_view path) {
  return "An asset with the pathkey " + std::string(path) + " already exists";
}

void log_error_with_location(std::string_view error, std::source_location location) {
  if (!foundation::log::enabled(foundation::log::Level::Error)) return;
  const std::string_view file = foundation::log::source_root_relative(location.file_name());
  const LogSite site = log_site_of(file);
  foundation::log::write_located(foundation::log::Level::Error, foundation::log::Target(site.target), error,
                                 foundation::log::Location{site.module_path, file, location.line()});
}

}  // namespace zeph
