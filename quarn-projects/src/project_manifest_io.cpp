#include <cerrno>

#include "conversions.hpp"
#include "foundation/utf8.hpp"
#include "log_lines.hpp"
#include "quarn_projects/project_manifest.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_projects::project_manifest {
namespace {

namespace qpm = quarn_package_manifest;

// The path as messages show it: lossy UTF-8, the home folder and anything
// secret-looking taken out.
std::string shown_path(const std::filesystem::path& path) {
  return quarn_store::redact(foundation::lossy_utf8_per_subpart(path.string()));
}

IoFailure io_failure_of_os(const quarn_proc::OsError& error) {
  if (error.code != 0 && error.message == quarn_proc::os_error_text(error.code)) {
    return IoFailure::from_errno(error.code);
  }
  return IoFailure::with_kind(quarn_project_registry::IoKind::Other, error.message);
}

}  // namespace

std::filesystem::path manifest_path(const std::filesystem::path& project) {
  return project / "Packages" / "manifest.json";
}

std::expected<ManifestDocument, ChainedError> read_manifest(const std::filesystem::path& path) {
  auto bytes = quarn_store::read_small_file(path);
  if (!bytes) {
    return std::unexpected(ChainedError(detail::io_failure_of(bytes.error())).context("cannot read " + shown_path(path)));
  }
  auto manifest = qpm::parse_manifest_bytes(*bytes);
  if (!manifest) {
    if (manifest.error().kind == qpm::ManifestError::Kind::NotAnObject) {
      return std::unexpected(ChainedError::message(shown_path(path) + " is not a JSON object"));
    }
    return std::unexpected(ChainedError(JsonFailure{manifest.error().text()}).context("cannot parse " + shown_path(path)));
  }
  return std::move(*manifest);
}

std::expected<void, ChainedError> write_manifest(const std::filesystem::path& path, qpm::ManifestEncoding encoding,
                                                 std::string_view text, const qpm::WriteAttempts& attempts) {
  const std::string bytes = qpm::encode_text(encoding, text);
  if (bytes.size() > kManifestSizeLimit) {
    return std::unexpected(ChainedError::message("updating " + shown_path(path) +
                                                 " would grow the package manifest past the size the Quarn can read back"));
  }
  if (auto failure = manifest_move_context(qpm::write_file(path, bytes, attempts), path)) {
    return std::unexpected(std::move(*failure));
  }
  return {};
}

std::optional<ChainedError> manifest_move_context(const std::expected<void, quarn_proc::OsError>& outcome,
                                                  const std::filesystem::path& path) {
  if (outcome) return std::nullopt;
  return ChainedError(io_failure_of_os(outcome.error())).context("cannot move the package manifest into " + shown_path(path));
}

void warn_manifest_unreadable(const ChainedError& error, std::string_view package) {
  if (!detail::logging_on()) return;
  detail::write_log(detail::kManifestTarget, "deeplink: could not read the project manifest for the " +
                                                 std::string(package) + " check; allowing forward: " +
                                                 quarn_store::redact(error.full_text()));
}

}  // namespace quarn_projects::project_manifest
