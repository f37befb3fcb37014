#include "quarn_proc/appimage_reexec.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "quarn_proc/os_error.hpp"
#include "reexec_internal.hpp"

extern char** environ;

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace quarn_proc::appimage_reexec {
namespace detail {

std::string step_error(const char* step, int code) { return std::string(step) + ": " + os_error_text(code); }

std::string copy_name(const std::string& link_target) {
  const auto slash = link_target.rfind('/');
  std::string name = slash == std::string::npos ? link_target : link_target.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  if (name.empty() || name.find('\0') != std::string::npos) return "vorna";
  return name;
}

std::vector<std::string> reexec_environment(char** environment, const std::string* link_target) {
  static constexpr std::string_view kPrefix = "VORNA_ORIGINAL_EXE=";
  std::vector<std::string> entries;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kPrefix.data(), kPrefix.size()) == 0) continue;
    entries.emplace_back(*entry);
  }
  if (link_target != nullptr) entries.push_back(std::string(kPrefix) + *link_target);
  return entries;
}

std::expected<void, std::string> copy_executable(int from, long long size, int to) {
  std::vector<char> buffer(1 << 20);
  long long offset = 0;
  while (offset < size) {
    ssize_t n;
    do n = pread(from, buffer.data(), buffer.size(), offset);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(step_error("read", errno));
    if (n == 0) return std::unexpected("read: the executable is shorter than its size");
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(step_error("write", errno));
      }
      done += w;
    }
    offset += n;
  }
  return {};
}

std::expected<int, std::string> open_runtime_dir(const char* value) {
  if (value == nullptr) return std::unexpected("XDG_RUNTIME_DIR is not set");
  const std::string dir = value;
  if (dir.empty() || dir[0] != '/') return std::unexpected("XDG_RUNTIME_DIR is not an absolute path");
  {
    // Compare component by component, so /dev/shmx is not under /dev/shm.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= dir.size()) {
      const auto end = dir.find('/', start);
      const std::string part = dir.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (parts.size() >= 2 && parts[0] == "dev" && parts[1] == "shm")
      return std::unexpected("XDG_RUNTIME_DIR is under /dev/shm");
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return std::unexpected(step_error("open XDG_RUNTIME_DIR", errno));
  auto fail = [fd](std::string text) -> std::expected<int, std::string> {
    close(fd);
    return std::unexpected(std::move(text));
  };
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return fail(step_error("fstatfs", errno));
  struct stat status {};
  if (fstat(fd, &status) != 0) return fail(step_error("fstat", errno));
  if (static_cast<unsigned long>(fs.f_type) != TMPFS_MAGIC) return fail("XDG_RUNTIME_DIR is not on tmpfs");
  struct statvfs vfs {};
  if (fstatvfs(fd, &vfs) != 0) return fail(step_error("fstatvfs", errno));
  if (vfs.f_flag & ST_NOEXEC) return fail("XDG_RUNTIME_DIR is mounted noexec");
  return fd;
}

std::expected<std::string, std::string> make_copy_dir(int dir_fd, long pid, long nanos) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = ".vorna-reexec-" + std::to_string(pid) + "-" + std::to_string(nanos) + "-" +
                       std::to_string(attempt);
    if (mkdirat(dir_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return std::unexpected(step_error("mkdir", errno));
  }
  return std::unexpected("mkdir: no free directory name");
}

}  // namespace detail

namespace {

using namespace detail;

struct Plan {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string name = "vorna";
  int exe_fd = -1;
  long long exe_size = 0;
  ~Plan() {
    if (exe_fd >= 0) close(exe_fd);
  }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::optional<std::vector<std::string>> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (arguments.empty()) return std::nullopt;
  return arguments;
}

int exec_descriptor(int fd, Plan& plan) {
  auto argv = pointers(plan.arguments);
  auto envp = pointers(plan.environment);
  syscall(SYS_execveat, fd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
  return errno;
}

std::string memory_way(Plan& plan) {
  int fd = static_cast<int>(memfd_create(plan.name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
  if (fd < 0 && errno == EINVAL) fd = static_cast<int>(memfd_create(plan.name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0) return step_error("memfd_create", errno);
  std::string error;
  if (auto copied = copy_executable(plan.exe_fd, plan.exe_size, fd); !copied) {
    error = copied.error();
  } else if (fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
    error = step_error("F_ADD_SEALS", errno);
  } else {
    error = step_error("execveat", exec_descriptor(fd, plan));
  }
  close(fd);
  return error;
}

std::string runtime_dir_way(Plan& plan) {
  auto dir = open_runtime_dir(std::getenv("XDG_RUNTIME_DIR"));
  if (!dir) return dir.error();
  const int dir_fd = *dir;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long nanos = since_epoch.count() < 0
                         ? 0
                         : static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                                             1000000000);
  auto made = make_copy_dir(dir_fd, static_cast<long>(getpid()), nanos);
  if (!made) {
    close(dir_fd);
    return made.error();
  }
  const std::string dir_name = *made;
  std::string error;
  int sub_fd = openat(dir_fd, dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int copy_fd = -1;
  if (sub_fd < 0) {
    error = step_error("open dir", errno);
  } else {
    const int out = openat(sub_fd, plan.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
      error = step_error("create copy", errno);
    } else {
      auto copied = copy_executable(plan.exe_fd, plan.exe_size, out);
      if (!copied) error = copied.error();
      else if (fchmod(out, 0500) != 0) error = step_error("fchmod", errno);
      if (close(out) != 0 && error.empty()) error = step_error("close copy", errno);
      if (!error.empty()) unlinkat(sub_fd, plan.name.c_str(), 0);
    }
    if (error.empty()) {
      copy_fd = openat(sub_fd, plan.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (copy_fd < 0) {
        const int open_error = errno;
        error = unlinkat(sub_fd, plan.name.c_str(), 0) == 0 ? step_error("open copy", open_error)
                                                            : step_error("unlink copy", errno);
      } else if (unlinkat(sub_fd, plan.name.c_str(), 0) != 0) {
        error = step_error("unlink copy", errno);
      } else {
        unlinkat(dir_fd, dir_name.c_str(), AT_REMOVEDIR);
        error = step_error("execveat", exec_descriptor(copy_fd, plan));
      }
    }
  }
  unlinkat(dir_fd, dir_name.c_str(), AT_REMOVEDIR);
  if (copy_fd >= 0) close(copy_fd);
  if (sub_fd >= 0) close(sub_fd);
  close(dir_fd);
  return error;
}

ReexecOutcome attempt() {
  Plan plan;
  auto arguments = process_arguments();
  if (!arguments || environ == nullptr) return Skipped{"no argv or envp"};
  plan.arguments = std::move(*arguments);

  plan.exe_fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (plan.exe_fd < 0) return Skipped{step_error("open", errno)};
  struct statfs fs {};
  if (fstatfs(plan.exe_fd, &fs) != 0) return Skipped{step_error("fstatfs", errno)};
  struct stat status {};
  if (fstat(plan.exe_fd, &status) != 0) return Skipped{step_error("fstat", errno)};
  const auto magic = static_cast<unsigned long>(fs.f_type);
  if (magic == TMPFS_MAGIC && status.st_nlink == 0) return AlreadySealed{};
  if (magic != FUSE_SUPER_MAGIC) return NotNeeded{};
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return Skipped{"the executable is not a regular file"};
  plan.exe_size = status.st_size;

  char link[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", link, PATH_MAX);
  std::optional<std::string> target;
  if (n >= 0) {
    target = std::string(link, static_cast<std::size_t>(n));
    plan.name = copy_name(*target);
  }
  plan.environment = reexec_environment(environ, target ? &*target : nullptr);

  std::string memory_error = memory_way(plan);
  std::string runtime_error = runtime_dir_way(plan);
  return Refused{std::move(memory_error), std::move(runtime_error)};
}

}  // namespace

const ReexecOutcome& reexec_if_on_fuse() {
  static const ReexecOutcome outcome = attempt();
  return outcome;
}

std::string outcome_log_message(const ReexecOutcome& outcome) {
  if (const auto* skipped = std::get_if<Skipped>(&outcome))
    return "AppImage re-exec skipped: /proc/self/exe could not be inspected (" + skipped->reason + ")";
  if (const auto* refused = std::get_if<Refused>(&outcome))
    return "AppImage re-exec refused, running from FUSE (broker verdict unverifiable): sealed memfd: " +
           refused->memory_copy_error + "; runtime-dir copy: " + refused->runtime_dir_error;
  return {};
}

std::expected<ExecutableOrigin, std::string> classify_executable(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(step_error("open", errno));
  struct statfs fs {};
  struct stat status {};
  std::expected<ExecutableOrigin, std::string> result = ExecutableOrigin::Other;
  if (fstatfs(fd, &fs) != 0) {
    result = std::unexpected(step_error("fstatfs", errno));
  } else if (fstat(fd, &status) != 0) {
    result = std::unexpected(step_error("fstat", errno));
  } else if (static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC && status.st_nlink == 0) {
    result = ExecutableOrigin::SealedCopy;
  } else if (static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC) {
    result = ExecutableOrigin::Fuse;
  }
  close(fd);
  return result;
}

}  // namespace quarn_proc::appimage_reexec
