#include <cerrno>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/hex.hpp"
#include "foundation/utf8.hpp"
#include "quarn_path_identity/node_path.hpp"
#include "quarn_store/encoding.hpp"

namespace quarn_path_identity {
namespace {

// Only eight names are looked at, so a huge folder costs no more than a small one.
constexpr int kMaxExaminedEntries = 8;

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

enum class Listed { Sensitive, Insensitive, Undecided };

Listed decide_from_entries(std::string_view dir) {
  const std::string dir_text(dir);
  DIR* listing = ::opendir(dir_text.c_str());
  if (listing == nullptr) return Listed::Undecided;
  Listed verdict = Listed::Undecided;
  int examined = 0;
  while (examined < kMaxExaminedEntries) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;  // the end, or a failed read
    const std::string name = foundation::lossy_utf8_per_byte(entry->d_name);
    const SwappedCase swapped = swap_ascii_case(name);
    if (!swapped.changed) continue;
    const std::string listed_path = join(dir, name);
    const std::string swapped_path = join(dir, swapped.text);
    struct stat listed {}, other {};
    if (::lstat(listed_path.c_str(), &listed) != 0) {
      ++examined;
      continue;
    }
    if (::lstat(swapped_path.c_str(), &other) != 0) {
      if (errno == ENOENT) {
        verdict = Listed::Sensitive;
        break;
      }
      ++examined;
      continue;
    }
    if (listed.st_ino == 0 || other.st_ino == 0) {
      ++examined;
      continue;
    }
    verdict = (listed.st_dev == other.st_dev && listed.st_ino == other.st_ino) ? Listed::Insensitive
                                                                                : Listed::Sensitive;
    break;
  }
  ::closedir(listing);
  return verdict;
}

bool decide_with_probe_file(std::string_view dir) {
  const auto bytes = quarn_store::random_bytes(12);
  if (!bytes) return true;  // no fresh name, no probe file: treated as one that could not be made
  const std::string name = ".vorna-case-probe-" + foundation::hex_lower(*bytes);
  const std::string probe = join(dir, name);
  const std::string swapped = join(dir, swap_ascii_case(name).text);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  ::close(fd);
  struct stat st {};
  const bool sensitive = ::lstat(swapped.c_str(), &st) != 0;
  ::unlink(probe.c_str());  // one left behind keeps its recognisable name
  return sensitive;
}

struct VerdictCache {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> verdicts;
};

VerdictCache& verdict_cache() {
  static VerdictCache cache;
  return cache;
}

}  // namespace

SwappedCase swap_ascii_case(std::string_view text) {
  SwappedCase out{std::string(text), false};
  for (char& c : out.text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      out.changed = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      out.changed = true;
    }
  }
  return out;
}

std::string nearest_existing_dir(std::string_view path) {
  std::string current(path);
  for (;;) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return current;
    const auto parent = parent_dir(current);
    std::string candidate;
    if (!parent || parent->empty()) {
      if (current.empty() || current[0] != '/') return current;
      candidate = "/";
    } else {
      candidate = *parent;
    }
    if (candidate == current) return current;
    current = std::move(candidate);
  }
}

bool probe_case_sensitivity(std::string_view dir) {
  switch (decide_from_entries(dir)) {
    case Listed::Sensitive:
      return true;
    case Listed::Insensitive:
      return false;
    case Listed::Undecided:
      break;
  }
  return decide_with_probe_file(dir);
}

bool is_case_sensitive_dir(std::string_view path) {
  const std::string dir = nearest_existing_dir(normalize_drive_letter(resolve(path)));
  VerdictCache& cache = verdict_cache();
  {
    const std::lock_guard lock(cache.mutex);
    if (const auto it = cache.verdicts.find(dir); it != cache.verdicts.end()) return it->second;
  }
  // Probed without the lock: a slow folder must not hold up lookups of others.
  const bool verdict = probe_case_sensitivity(dir);
  const std::lock_guard lock(cache.mutex);
  // When another thread stored a verdict meanwhile, the first one stored wins.
  return cache.verdicts.try_emplace(dir, verdict).first->second;
}

bool is_case_insensitive(std::string_view path) {
  const std::string resolved = resolve(path);
  const auto parent = parent_dir(resolved);
  return !is_case_sensitive_dir(parent && !parent->empty() ? *parent : resolved);
}

}  // namespace quarn_path_identity
