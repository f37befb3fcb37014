#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "quarn_install_state/extraction.hpp"
#include "quarn_install_state/xar_cpio.hpp"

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

quarn_proc::Command unzip_command(const fs::path& archive, const fs::path& target) {
  quarn_proc::Command command = tool_command(find_tool("unzip", {"/usr/bin/unzip", "/bin/unzip"}));
  command.args({"-o", "-q", archive.string(), "-d", target.string()});
  return command;
}

quarn_proc::Command tar_command(const fs::path& archive, const fs::path& target) {
  quarn_proc::Command command = tool_command(find_tool("tar", {"/usr/bin/tar", "/bin/tar"}));
  // Run as root, tar would otherwise give files the owners recorded in the
  // archive and keep their special permission bits; an editor from the
  // network belongs to the user who installs it.
  command.args({"--no-same-owner", "--no-same-permissions", "-xmf", archive.string(), "-C", target.string()});
  return command;
}

// Checks the archive against the folder it unpacks into, then runs the tool.
std::expected<void, ExtractionError> unpack_with_tool(const fs::path& archive, ArchiveKind kind, const fs::path& target,
                                                      const ExtractionLimits& limits) {
  if (auto safe = check_archive(archive, kind, target, limits); !safe) return safe;
  return run_tool(kind == ArchiveKind::Zip ? unzip_command(archive, target) : tar_command(archive, target),
                  limits.time_limit);
}

}  // namespace

std::expected<TargetFolder, std::error_code> create_target_folder(const fs::path& folder) {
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
  if (!lies_inside(destination, install_root)) {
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
  if (const std::error_code error = create_folders(destination)) return std::unexpected(io(error));
  return unpack_with_tool(archive, kind, destination, limits);
}

std::expected<void, ExtractionError> extract_module_archive(const fs::path& archive, const fs::path& destination,
                                                            const std::optional<std::string>& base, ArchiveKind kind,
                                                            const ExtractionLimits& limits) {
  if (kind == ArchiveKind::Po) return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
  if (const std::error_code error = create_folders(destination)) return std::unexpected(io(error));
  switch (kind) {
    case ArchiveKind::Pkg: {
      const xar_cpio::XarLimits xar_limits{.max_payload_bytes = limits.max_total_bytes,
                                           .max_entries = limits.max_entries};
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
    case ArchiveKind::Zip: return unpack_with_tool(archive, kind, destination, limits);
    case ArchiveKind::TarXz: {
      const fs::path target = base ? fs::path(extraction_root(*base, destination.string())) : destination;
      return unpack_with_tool(archive, kind, target, limits);
    }
    case ArchiveKind::Po: break;
  }
  return std::unexpected(ExtractionError{ExtractionError::Kind::Unsupported, {}, {}, {}});
}

}  // namespace quarn_install_state::extraction
