#include "quarn_releases/local_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/log.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases::local_manifest {
namespace {

constexpr std::string_view kLogTarget = "quarn_releases::local_manifest";
constexpr std::string_view kNotRegular = "manifest is not a regular file in its directory";

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::filesystem::path(resolved);
}

// Byte for byte first, then component by component ("/a//b" and "/a/b").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || a == b;
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

enum class ReadOutcome { Read, Failed, TooLarge };

ReadOutcome read_limited(int fd, std::string& bytes) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::Failed;
    if (n == 0) return ReadOutcome::Read;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kManifestSizeLimit) return ReadOutcome::TooLarge;
  }
}

void log_url_refusal(std::string_view label, manifest_url::ManifestUrlError error, std::string_view where_kind,
                     const std::string& where) {
  if (!foundation::log::enabled(foundation::log::Level::Warn)) return;
  foundation::log::warn(kLogTarget, "cdn: refusing local custom " + std::string(label) + " URL (" +
                                        std::string(manifest_url::reason_token(error)) + "), " +
                                        std::string(where_kind) + ": " + where);
}

}  // namespace

std::string_view kind_label(DownloadKind kind) {
  return kind == DownloadKind::EditorDownload ? "editor download" : "module";
}

void log_refusal(std::string_view reason, std::string_view location) {
  if (!foundation::log::enabled(foundation::log::Level::Warn)) return;
  foundation::log::warn(kLogTarget, "cdn: refusing local custom build: " + std::string(reason) +
                                        ", location: " + manifest_url::redacted_location(location));
}

std::optional<std::filesystem::path> file_path_of(const UrlParts& url) {
  if (url.scheme != "file" || !manifest_url::local_path_segments(url)) return std::nullopt;
  auto decoded = percent_decode_strict(url.path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(*decoded);
}

std::optional<std::string> manifest_directory_text(std::string_view url) {
  std::string_view text = url;
  text = text.substr(0, text.find('#'));
  text = text.substr(0, text.find('?'));
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, slash));
}

bool is_regular_file_in_its_directory(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto resolved = canonical_path(path);
  if (!resolved) return false;
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return false;
  const auto resolved_parent = canonical_path(parent);
  if (!resolved_parent) return false;
  const std::filesystem::path real_parent = resolved->parent_path();
  if (real_parent.empty()) return false;
  return same_folder(*resolved_parent, real_parent);
}

std::optional<quarn_releases_core::JsonValue> read_local_manifest(std::string_view url, const ReadHooks& hooks) {
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  const auto path = file_path_of(*parsed);
  if (!path) return std::nullopt;
  const auto refuse = [&](std::string_view reason) -> std::optional<quarn_releases_core::JsonValue> {
    log_refusal(reason, url);
    return std::nullopt;
  };
  if (!is_regular_file_in_its_directory(*path)) return refuse(kNotRegular);
  if (hooks.before_open) hooks.before_open();
  // No link in the last component, and no wait on a FIFO put in its place.
  Descriptor file{::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return refuse(kNotRegular);
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return refuse(kNotRegular);
  const auto resolved = canonical_path(*path);
  if (!resolved) return refuse(kNotRegular);
  const std::filesystem::path parent = path->has_parent_path() ? path->parent_path() : *path;
  const auto resolved_parent = canonical_path(parent);
  if (!resolved_parent) return refuse(kNotRegular);
  struct stat named {};
  if (::lstat(resolved->c_str(), &named) != 0) return refuse(kNotRegular);
  // The bytes are read through this descriptor only, so it must be the file
  // the checked name leads to, in the folder the URL names.
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
      !same_folder(resolved->parent_path(), *resolved_parent)) {
    return refuse(kNotRegular);
  }
  std::string bytes;
  switch (read_limited(file.fd, bytes)) {
    case ReadOutcome::Failed: return refuse("manifest could not be read");
    case ReadOutcome::TooLarge: return refuse("manifest is too large");
    case ReadOutcome::Read: break;
  }
  auto document = quarn_store::parse_json(bytes, 128);
  if (!document || !document->is_object()) return refuse("manifest is not a JSON object");
  return std::move(*document);
}

std::optional<std::string> check_local_build_url(DownloadKind kind, std::string_view url,
                                                 const UrlParts& manifest_directory) {
  const std::string_view label = kind_label(kind);
  if (!manifest_url::is_file_url(url)) {
    auto checked = manifest_url::check_download_url(url, true);
    if (!checked) {
      log_url_refusal(label, checked.error(), "host", manifest_url::host_for_log(url));
      return std::nullopt;
    }
    return checked->serialize();
  }
  auto checked = manifest_url::check_local_download_url(url, manifest_directory);
  if (!checked) {
    if (foundation::log::enabled(foundation::log::Level::Warn))
      log_url_refusal(label, checked.error(), "location", manifest_url::redacted_location(url));
    return std::nullopt;
  }
  const auto refuse = [&]() -> std::optional<std::string> {
    log_refusal(std::string(label) + " is not a regular file inside the manifest directory", url);
    return std::nullopt;
  };
  const auto download_path = file_path_of(*checked);
  const auto directory_path = file_path_of(manifest_directory);
  if (!download_path || !directory_path) return refuse();
  if (!is_regular_file_in_its_directory(*download_path)) return refuse();
  const auto real_download = canonical_path(*download_path);
  const auto real_directory = canonical_path(*directory_path);
  if (!real_download || !real_directory) return refuse();
  auto inside = real_download->begin();
  for (const auto& component : *real_directory) {
    if (inside == real_download->end() || *inside != component) return refuse();
    ++inside;
  }
  if (inside == real_download->end()) return refuse();
  return checked->serialize();
}

std::optional<std::filesystem::path> local_manifest_dir(std::string_view url, bool allow_local) {
  if (!manifest_url::is_file_url(url)) return std::nullopt;
  if (!manifest_url::check_manifest_url(url, allow_local)) return std::nullopt;
  const auto base = manifest_directory_text(url);
  if (!base) return std::nullopt;
  const auto parsed = parse_url(*base);
  if (!parsed) return std::nullopt;
  const auto path = file_path_of(*parsed);
  if (!path) return std::nullopt;
  return canonical_path(*path);
}

}  // namespace quarn_releases::local_manifest
