#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "dir_listing.hpp"
#include "quarn_store/document_file.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRepairPause = std::chrono::seconds(60);
// A temporary this old belongs to a writer that is gone.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(60);

std::atomic<std::uint64_t>& write_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Targets whose permission repair failed, with the time it failed; a target
// is not repaired again within a minute of a failure.
struct PermissionRepairTable {
  std::mutex mutex;
  std::map<std::string, Clock::time_point> failed_at;
};

PermissionRepairTable& repair_table() {
  static PermissionRepairTable table;
  return table;
}

bool is_permission_denied(int error) { return error == EACCES || error == EPERM; }

std::string canonical_target(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path.string();
}

std::expected<void, StoreError> write_temporary(const std::string& temporary, std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error("failed to create " + temporary, errno));
  const auto fail = [&](StoreError error) -> std::expected<void, StoreError> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error("failed to write " + temporary, errno));
    if (n == 0) return fail(io_error("failed to write whole buffer", EIO));
    written += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(io_error("failed to flush " + temporary, errno));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("failed to close " + temporary, error));
  }
  return {};
}

void forget_repair_failure(const std::string& target) {
  auto& table = repair_table();
  std::lock_guard lock(table.mutex);
  table.failed_at.erase(target);
}

void record_repair_failure(const std::string& target) {
  auto& table = repair_table();
  std::lock_guard lock(table.mutex);
  table.failed_at[target] = Clock::now();
}

bool repaired_recently(const std::string& target) {
  auto& table = repair_table();
  std::lock_guard lock(table.mutex);
  const auto found = table.failed_at.find(target);
  return found != table.failed_at.end() && Clock::now() - found->second < kRepairPause;
}

// The target cannot be opened for writing: make it writable and replace it,
// moving the old file aside first when the rename itself is refused. Returns
// the error to report, or success.
std::expected<void, StoreError> repair_and_replace(const std::string& target, const std::string& temporary,
                                                   const std::string& stem, const StoreError& denied) {
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::unexpected(denied);
  if (repaired_recently(target)) return std::unexpected(denied);
  ::chmod(target.c_str(), 0600);
  ::chmod(temporary.c_str(), 0600);
  if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
  if (!is_permission_denied(errno)) return std::unexpected(io_error("failed to replace " + target, errno));
  // Until the second rename lands, the last good content lives in the repair
  // backup; the next read or write of the document moves it back.
  const std::string backup = stem + ".repair.tmp.bak";
  if (::rename(target.c_str(), backup.c_str()) != 0) {
    record_repair_failure(target);
    return std::unexpected(denied);
  }
  if (::rename(temporary.c_str(), target.c_str()) == 0) {
    ::chmod(backup.c_str(), 0600);
    ::unlink(backup.c_str());
    return {};
  }
  ::rename(backup.c_str(), target.c_str());
  record_repair_failure(target);
  return std::unexpected(denied);
}

}  // namespace

std::expected<void, StoreError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::string target = canonical_target(path);
  const std::uint64_t seq = write_counter().fetch_add(1);
  const std::string stem =
      target + "." + std::to_string(::getpid()) + "-" + base36(seq) + "-" + base36(detail::now_nanos());
  const std::string temporary = stem + ".tmp";
  if (auto written = write_temporary(temporary, bytes); !written) return written;

  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) ::chmod(temporary.c_str(), status.st_mode & 07777);

  std::expected<void, StoreError> result;
  // O_NONBLOCK keeps the probe from hanging on a FIFO in the document's place.
  const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) ::close(probe);
  if (probe < 0 && is_permission_denied(errno)) {
    const StoreError denied = io_error("failed to open " + target + " for writing", errno);
    result = repair_and_replace(target, temporary, stem, denied);
  } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
    result = std::unexpected(io_error("failed to replace " + target, errno));
  }
  if (!result) {
    ::unlink(temporary.c_str());
    return result;
  }
  forget_repair_failure(target);
  detail::remove_stale_temporaries(target, kStaleTemporaryAge);
  return {};
}

namespace detail {

namespace {

bool all_of_class(std::string_view text, bool (*in_class)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!in_class(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_base36(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

// "<file>.<pid>-<sequence>-<nanoseconds>.tmp", the name write_file_atomically
// gives its temporary.
bool is_temporary_name(std::string_view file_name, std::string_view entry) {
  if (!entry.starts_with(file_name) || entry.size() <= file_name.size() + 1 || entry[file_name.size()] != '.') return false;
  entry.remove_prefix(file_name.size() + 1);
  if (!entry.ends_with(".tmp")) return false;
  entry.remove_suffix(4);
  const std::size_t first = entry.find('-');
  if (first == std::string_view::npos) return false;
  const std::size_t second = entry.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  return all_of_class(entry.substr(0, first), is_digit) &&
         all_of_class(entry.substr(first + 1, second - first - 1), is_base36) &&
         all_of_class(entry.substr(second + 1), is_base36);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& target, std::chrono::seconds older_than) {
  const std::string file_name = target.filename().string();
  if (file_name.empty()) return;
  const std::filesystem::path folder = target.parent_path();
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> stale;
  for_each_entry(folder, [&](std::string_view name) {
    if (!is_temporary_name(file_name, name)) return false;
    struct stat status {};
    const std::filesystem::path path = folder / std::string(name);
    // A writer still at work keeps its file fresh; only old files of the
    // pattern, and only regular ones, are taken as left behind.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
    if (now - changed > older_than) stale.emplace_back(name);
    return false;
  });
  for (const std::string& name : stale) ::unlink((folder / name).c_str());
}

}  // namespace detail

}  // namespace quarn_store
