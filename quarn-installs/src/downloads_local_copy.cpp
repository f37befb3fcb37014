#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "detached_thread.hpp"
#include "log_targets.hpp"
#include "paths.hpp"
#include "foundation/log.hpp"
#include "quarn_installs/download_source.hpp"
#include "quarn_installs/local_copy.hpp"
#include "quarn_installs/partials.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_releases/urls.hpp"
#include "foundation/unique_fd.hpp"

namespace quarn_installs::downloads_local_copy {
namespace {

constexpr std::size_t kCopyBuffer = 1048576;
constexpr foundation::log::Target kLogTarget = log_targets::kDownloadsLocalCopy;
constexpr std::string_view kNotInside = "the payload is not a regular file inside the manifest directory";

quarn_proc::OsError refuse(std::string_view reason, std::string_view location) {
  foundation::log::info(kLogTarget, "download: refusing a local install source (" + std::string(reason) +
                                        "), location: " + quarn_releases::manifest_url::redacted_location(location));
  return quarn_proc::OsError{EACCES, "the local install source was refused"};
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::filesystem::path(buffer);
}

// The path with `prefix` taken off its front, component by component.
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = path_components(path);
  const auto front = path_components(prefix);
  if (front.size() > whole.size() || !std::equal(front.begin(), front.end(), whole.begin())) return std::nullopt;
  std::filesystem::path rest;
  for (auto it = whole.begin() + static_cast<std::ptrdiff_t>(front.size()); it != whole.end(); ++it) rest /= *it;
  return rest;
}

struct CopyJob {
  foundation::UniqueFd payload;
  std::filesystem::path destination;
  LocalCopyHandle shared;
};

TransferOutcome copy_failed(const std::string& text) { return std::unexpected("the local copy failed: " + text); }

void run_local_copy(CopyJob job, OutcomeSender sender) {
  TransferOutcome outcome;
  std::optional<std::pair<dev_t, ino_t>> identity;
  {
    foundation::UniqueFd destination(::open(job.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (destination.get() < 0) {
      outcome = copy_failed(quarn_proc::os_error(errno).message);
    } else {
      struct stat info {};
      if (::fstat(destination.get(), &info) == 0) identity = std::pair{info.st_dev, info.st_ino};
      std::vector<std::uint8_t> buffer(kCopyBuffer);
      std::uint64_t total = 0;
      if (job.shared.cancel->load()) outcome = std::unexpected(std::string(kCancelledMarker));
      while (outcome) {
        const ssize_t got = ::read(job.payload.get(), buffer.data(), buffer.size());
        if (got < 0) {
          outcome = copy_failed(quarn_proc::os_error(errno).message);
          break;
        }
        if (got == 0) {
          int rc = 0;
          while ((rc = ::fsync(destination.get())) != 0 && errno == EINTR) {
          }
          if (rc != 0) outcome = copy_failed(quarn_proc::os_error(errno).message);
          break;
        }
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
          const ssize_t n = ::write(destination.get(), buffer.data() + done, static_cast<std::size_t>(got) - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            outcome = copy_failed(quarn_proc::os_error(errno).message);
            break;
          }
          if (n == 0) {
            outcome = copy_failed("failed to write whole buffer");
            break;
          }
          done += static_cast<std::size_t>(n);
        }
        if (!outcome) break;
        total += done;
        job.shared.progress->store(total);
        if (job.shared.cancel->load()) outcome = std::unexpected(std::string(kCancelledMarker));
      }
    }
  }
  job.payload.reset();
  // Only the file this copy created is removed; one that replaced it meanwhile stays.
  if (!outcome && identity && same_file(job.destination, identity->first, identity->second))
    ::unlink(job.destination.c_str());
  sender.send(std::move(outcome));
  job.shared.running->store(false);
}

}  // namespace

bool same_file(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                                    const std::filesystem::path& relative) {
  std::vector<std::string> components;
  for (const auto& part : relative) components.push_back(part.string());
  if (components.empty()) return std::nullopt;
  auto current = canonical_folder;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& name = components[i];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    current /= name;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
    const bool last = i + 1 == components.size();
    if (!last && !S_ISDIR(info.st_mode)) return std::nullopt;
    if (last && !S_ISREG(info.st_mode)) return std::nullopt;
  }
  return current;
}

std::expected<LocalCopyHandle, quarn_proc::OsError> open_local_source(std::string_view location,
                                                                      const std::filesystem::path& destination,
                                                                      const std::optional<std::filesystem::path>& manifest_dir) {
  if (!internal_download_features()) return std::unexpected(refuse("the employee gate is closed", location));
  const auto file_path = quarn_releases::file_url_to_path(location);
  if (!file_path) return std::unexpected(refuse("the URL is not a clean local path", location));
  if (!manifest_dir) return std::unexpected(refuse("the row carries no manifest directory", location));
  const auto canonical = real_path(*manifest_dir);
  if (!canonical || !same_path(*manifest_dir, *canonical)) return std::unexpected(refuse(kNotInside, location));

  const std::filesystem::path file(*file_path);
  auto relative = strip_prefix(file, *manifest_dir);
  if (!relative) relative = strip_prefix(file, *canonical);
  for (auto ancestor = file.parent_path(); !relative && !ancestor.empty(); ancestor = ancestor.parent_path()) {
    if (const auto resolved = real_path(ancestor); resolved && same_path(*resolved, *canonical))
      relative = strip_prefix(file, ancestor);
    if (ancestor == ancestor.root_path()) break;
  }
  if (!relative) return std::unexpected(refuse(kNotInside, location));
  const auto inside = resolve_inside(*canonical, *relative);
  if (!inside) return std::unexpected(refuse(kNotInside, location));

  foundation::UniqueFd folder(::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folder_info {}, canonical_info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) ||
      ::stat(canonical->c_str(), &canonical_info) != 0 || folder_info.st_dev != canonical_info.st_dev ||
      folder_info.st_ino != canonical_info.st_ino)
    return std::unexpected(refuse(kNotInside, location));

  std::vector<std::string> components;
  for (const auto& part : *relative) components.push_back(part.string());
  foundation::UniqueFd current = std::move(folder);
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    foundation::UniqueFd next(::openat(current.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(refuse(kNotInside, location));
    current = std::move(next);
  }
  foundation::UniqueFd payload(open_file_at(current.get(), components.back()));
  current.reset();
  struct stat payload_info {};
  if (payload.get() < 0 || ::fstat(payload.get(), &payload_info) != 0 || !S_ISREG(payload_info.st_mode))
    return std::unexpected(refuse(kNotInside, location));
  const auto again = resolve_inside(*canonical, *relative);
  if (!again || !same_path(*again, *inside) || !same_file(*again, payload_info.st_dev, payload_info.st_ino))
    return std::unexpected(refuse(kNotInside, location));
  // Reads of the payload block normally from here on.
  ::fcntl(payload.get(), F_SETFL, ::fcntl(payload.get(), F_GETFL) & ~O_NONBLOCK);

  LocalCopyHandle handle;
  handle.receiver = std::make_shared<OutcomeSlot>();
  handle.cancel = std::make_shared<std::atomic<bool>>(false);
  handle.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  handle.running = std::make_shared<std::atomic<bool>>(true);
  CopyJob job{std::move(payload), destination, handle};
  auto started = spawn_detached("quarn-local-copy", [job = std::move(job), sender = OutcomeSender(handle.receiver)]() mutable {
    run_local_copy(std::move(job), std::move(sender));
  });
  if (!started) return std::unexpected(started.error());
  return handle;
}

}  // namespace quarn_installs::downloads_local_copy
