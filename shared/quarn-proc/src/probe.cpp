#include "quarn_proc/probe.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "quarn_proc/thread_name.hpp"

namespace quarn_proc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void close_all(Child& child) {
  close_fd(child.stdin_fd);
  close_fd(child.stdout_fd);
  close_fd(child.stderr_fd);
}

// One pipe's single message from its reader thread: all bytes to end of
// file, or the read error. Shared, so that a reader outliving the run (a
// descendant still holds the pipe) drops its message into nothing.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  bool sent = false;
  std::expected<std::string, OsError> message;
};

void read_to_end(int fd, std::shared_ptr<Channel> channel) {
  set_thread_name("quarn-proc-probe-io");
  std::string bytes;
  std::expected<std::string, OsError> message;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      message = std::move(bytes);
      break;
    } else if (errno != EINTR) {
      message = std::unexpected(os_error(errno));
      break;
    }
  }
  {
    std::lock_guard lock(channel->mutex);
    channel->message = std::move(message);
    channel->sent = true;
  }
  channel->ready.notify_all();
  ::close(fd);
}

std::expected<std::shared_ptr<Channel>, OsError> start_reader(int& fd) {
  auto channel = std::make_shared<Channel>();
  const int taken = std::exchange(fd, -1);
  try {
    std::thread(read_to_end, taken, channel).detach();
  } catch (const std::system_error& error) {
    ::close(taken);
    return std::unexpected(os_error(error.code().value()));
  }
  return channel;
}

// The message, or nothing when none came before the deadline.
std::optional<std::expected<std::string, OsError>> receive(Channel& channel, Deadline deadline) {
  std::unique_lock lock(channel.mutex);
  if (!channel.ready.wait_until(lock, deadline, [&] { return channel.sent; })) return std::nullopt;
  return std::move(channel.message);
}

ProbeOutcome failed(OsError error) { return ProbeOutcome{ProbeOutcome::Kind::Failed, {}, std::move(error)}; }
ProbeOutcome timed_out() { return ProbeOutcome{ProbeOutcome::Kind::TimedOut, {}, {}}; }

}  // namespace

Deadline default_deadline() { return Clock::now() + 10s; }

std::expected<std::optional<int>, OsError> wait_until(Child& child, Deadline deadline) {
  auto backoff = 1ms;
  for (;;) {
    if (child.status) return child.status;
    int status = 0;
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) return std::unexpected(os_error(errno));
    if (done == child.pid) {
      child.status = status;
      return child.status;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::optional<int>();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, backoff));
    backoff = std::min(backoff * 2, 20ms);
  }
}

void kill_process_group(const Child& child) {
  if (child.pid < 0) return;
  if (::kill(-child.pid, SIGKILL) != 0 && !child.status) ::kill(child.pid, SIGKILL);
}

void kill_and_reap(Child child) {
  kill_process_group(child);
  const auto waited = wait_until(child, Clock::now() + 100ms);
  if (!waited || *waited) {
    close_all(child);
    return;
  }
  try {
    std::thread([child]() mutable {
      set_thread_name("quarn-proc-probe-reap");
      close_fd(child.stdin_fd);
      int status = 0;
      while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      close_all(child);
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the child stays unreaped until the program ends.
    close_all(child);
  }
}

bool start_new_session() {
  ::setsid();
  return true;
}

ProbeOutcome run_with_timeout(const Command& command, Deadline deadline) {
  Command run = command;
  run.standard_input(Stdio::Null).standard_output(Stdio::Piped).standard_error(Stdio::Piped);
  auto started = run.spawn();
  if (!started) return failed(std::move(started.error()));
  Child child = *started;

  auto out = start_reader(child.stdout_fd);
  if (!out) {
    kill_and_reap(child);
    return failed(std::move(out.error()));
  }
  auto err = start_reader(child.stderr_fd);
  if (!err) {
    kill_and_reap(child);
    return failed(std::move(err.error()));
  }

  const auto exited = wait_until(child, deadline);
  if (!exited) {
    kill_and_reap(child);
    return failed(exited.error());
  }
  if (!*exited) {
    kill_and_reap(child);
    return timed_out();
  }
  close_all(child);

  // The child is gone; a descendant that still holds a stream keeps its
  // reader waiting, and the run then ends at the deadline with nothing to kill.
  auto out_message = receive(**out, deadline);
  if (!out_message) return timed_out();
  if (!*out_message) return failed(std::move(out_message->error()));
  auto err_message = receive(**err, deadline);
  if (!err_message) return timed_out();
  if (!*err_message) return failed(std::move(err_message->error()));
  return ProbeOutcome{ProbeOutcome::Kind::Finished,
                      ProbeOutput{std::move(**out_message), std::move(**err_message), **exited},
                      {}};
}

std::expected<int, OsError> executable_file_kind(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct statfs file_system {};
  struct stat status {};
  std::expected<int, OsError> kind = 2;
  if (::fstatfs(fd, &file_system) != 0) {
    kind = std::unexpected(os_error(errno));
  } else if (::fstat(fd, &status) != 0) {
    kind = std::unexpected(os_error(errno));
  } else if (static_cast<unsigned long>(file_system.f_type) == FUSE_SUPER_MAGIC) {
    kind = 0;
  } else if (static_cast<unsigned long>(file_system.f_type) == TMPFS_MAGIC && status.st_nlink == 0) {
    kind = 1;
  }
  ::close(fd);
  return kind;
}

}  // namespace quarn_proc
