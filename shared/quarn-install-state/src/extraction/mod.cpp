#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "quarn_install_state/extraction.hpp"
#include "quarn_install_state/xar_cpio.hpp"
#include "unpack.hpp"

namespace quarn_install_state::extraction {
namespace {

namespace fs = std::filesystem;

ExtractionError io(std::error_code error) { return ExtractionError{ExtractionError::Kind::Io, {}, {}, error}; }

std::error_code create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error && !fs::is_directory(folder, error)) error = std::make_error_code(std::errc::not_a_directory);
  return error;
}

ExtractionError failed(std::string message) {
  return ExtractionError{ExtractionError::Kind::Failed, std::move(message), {}, {}};
}

ExtractionError outside_root(const fs::path& path, const fs::path& root) {
  return failed("refusing to extract into " + path.string() + ": it does not lie inside the install root " +
                root.string());
}

// The components of `path` below `root`: taken from the names as given, so
// that a link on the way is met by the walk beneath the root (and refused
// there when it leads out), else from the resolved folders.
std::optional<std::vector<std::string>> parts_below(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (!relative.empty() && !relative.is_absolute()) {
    std::vector<std::string> parts;
    bool climbs = false;
    for (const fs::path& part : relative) {
      if (part == "..") climbs = true;
      if (!part.empty() && part != "." && part != "..") parts.push_back(part.string());
    }
    if (!climbs) return parts;
  }
  return parts_beneath(path, root, true);
}

// The folder at `parts` beneath `root`, made when missing, as a tree to
// write into; a link on the way that leads out of the root is refused.
std::expected<beneath::Tree, ExtractionError> open_target(const fs::path& root, const fs::path& target,
                                                          const std::vector<std::string>& parts) {
  auto root_fd = beneath::open_folder(root);
  if (!root_fd) return std::unexpected(io(root_fd.error()));
  auto folder = beneath::make_folders(root_fd->get(), parts, 0777);
  if (!folder && (folder.error() == std::errc::cross_device_link || folder.error().value() == ELOOP)) {
    return std::unexpected(failed("refusing to extract into " + target.string() +
                                  ": a link on its way leads out of " + root.string()));
  }
  if (!folder) return std::unexpected(io(folder.error()));
  // Opened again for reading, as the writer resolves names from it.
  auto opened = beneath::open_beneath(folder->get(), ".", O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(io(opened.error()));
  return beneath::Tree(std::move(*opened));
}

// Unpacks a zip or tar archive into `target`, which lies at `parts` beneath
// `root`.
std::expected<void, ExtractionError> unpack_into(const fs::path& archive, ArchiveKind kind, const fs::path& root,
                                                 const fs::path& target, const std::vector<std::string>& parts,
                                                 const ExtractionLimits& limits) {
  auto tree = open_target(root, target, parts);
  if (!tree) return std::unexpected(tree.error());
  return unpack_archive(archive, kind, *tree, limits);
}

}  // namespace

std::expected<TargetFolder, std::error_code> create_destination_dir(const fs::path& folder, const fs::path& beneath) {
  if (!beneath.empty()) {
    const auto parts = parts_beneath(folder, beneath, false);
    if (!parts) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
    auto root = beneath::open_folder(beneath);
    if (!root) return std::unexpected(root.error());
    auto parent = beneath::make_folders(root->get(), std::span(*parts).first(parts->size() - 1), 0777);
    if (!parent) return std::unexpected(parent.error());
    if (::mkdirat(parent->get(), parts->back().c_str(), 0777) == 0) return TargetFolder::Created;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    // Something stands there: a folder, or a link to one that stays inside.
    auto existing = beneath::open_beneath(root->get(), beneath::joined(*parts), O_PATH | O_DIRECTORY);
    if (!existing) return std::unexpected(existing.error());
    return TargetFolder::Existed;
  }
  std::error_code error;
  if (const fs::path parent = folder.parent_path(); !parent.empty()) fs::create_directories(parent, error);
  if (error) return std::unexpected(error);
  // mkdir itself tells whether this call made the folder, also when another
  // process creates it at the same moment.
  if (::mkdir(folder.c_str(), 0777) == 0) return TargetFolder::Created;
  const int made_errno = errno;
  struct stat info {};
  if (made_errno == EEXIST && ::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return TargetFolder::Existed;
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return std::unexpected(std::error_code(made_errno, std::generic_category()));
}

std::expected<void, ExtractionError> extract_editor_archive(const fs::path& archive, const fs::path& destination,
                                                            ArchiveKind kind, const fs::path& install_root,
                                                            const ExtractionLimits& limits) {
  if (kind != ArchiveKind::Zip && kind != ArchiveKind::TarXz) {
    return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
  }
  // The destination is emptied with everything below it, so it must be a
  // folder of the install root and not, through a wrong record or a link on
  // its way, some other folder of the user's.
  const auto parts = parts_beneath(destination, install_root, false);
  if (!parts) {
    return std::unexpected(ExtractionError{ExtractionError::Kind::Failed,
                                           "refusing to replace " + destination.string() +
                                               ": it does not lie inside the install root " + install_root.string(),
                                           {},
                                           {}});
  }
  // Only a folder is emptied, and a link there is removed itself; anything
  // else in its place (a file of the user's) stays, and making the folder
  // then fails.
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(destination, ignored);
  if (fs::is_directory(status) || fs::is_symlink(status)) fs::remove_all(destination, ignored);
  return unpack_into(archive, kind, install_root, destination, *parts, limits);
}

std::expected<void, ExtractionError> extract_module_archive(const fs::path& archive, const fs::path& destination,
                                                            const std::optional<std::string>& base, ArchiveKind kind,
                                                            const fs::path& install_root,
                                                            const ExtractionLimits& limits) {
  if (kind == ArchiveKind::Po) return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
  // Without an install root the destination is its own root: made as it is
  // named, and written beneath.
  std::vector<std::string> parts;
  const fs::path& root = install_root.empty() ? destination : install_root;
  if (install_root.empty()) {
    if (const std::error_code error = create_folders(destination)) return std::unexpected(io(error));
  } else {
    auto inside = parts_below(destination, install_root);
    if (!inside) return std::unexpected(outside_root(destination, install_root));
    parts = std::move(*inside);
    auto made = open_target(install_root, destination, parts);
    if (!made) return std::unexpected(made.error());
  }
  switch (kind) {
    case ArchiveKind::Pkg: {
      const xar_cpio::XarLimits xar_limits{.max_payload_bytes = limits.max_total_bytes,
                                           .max_entries = limits.max_entries,
                                           .max_ratio = limits.max_ratio,
                                           .ratio_floor_bytes = limits.ratio_floor_bytes};
      auto summary = xar_cpio::extract_xar(archive, destination, xar_limits);
      if (summary) return {};
      const xar_cpio::XarError& error = summary.error();
      switch (error.kind) {
        case xar_cpio::XarError::Kind::NotXar:
          return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
        case xar_cpio::XarError::Kind::Malformed:
          return std::unexpected(ExtractionError{ExtractionError::Kind::Failed, error.message, {}, {}});
        case xar_cpio::XarError::Kind::Io:
          return std::unexpected(ExtractionError{ExtractionError::Kind::Io, error.io ? "" : error.message, {},
                                                 error.io ? error.io : std::make_error_code(std::errc::io_error)});
      }
      return std::unexpected(ExtractionError{ExtractionError::Kind::Failed, error.message, {}, {}});
    }
    case ArchiveKind::Zip: return unpack_into(archive, kind, root, destination, parts, limits);
    case ArchiveKind::TarXz: {
      if (!base) return unpack_into(archive, kind, root, destination, parts, limits);
      const fs::path target = extraction_root(*base, destination.string());
      // The target is the destination or a folder above it, there already.
      if (install_root.empty()) return unpack_into(archive, kind, target, target, {}, limits);
      const auto target_parts = parts_below(target, install_root);
      if (!target_parts) return std::unexpected(outside_root(target, install_root));
      return unpack_into(archive, kind, install_root, target, *target_parts, limits);
    }
    case ArchiveKind::Po: break;
  }
  return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
}

}  // namespace quarn_install_state::extraction
