#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quarn_install_state/extraction.hpp"

namespace quarn_install_state::extraction::timeout {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool own_process_group() { return ::setpgid(0, 0) == 0; }

// One output pipe read to its end on a thread of its own, so that a tool
// writing much to one stream never blocks on it.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  void start() {
    thread_ = std::thread([this] {
      char chunk[65536];
      for (;;) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or an error: keep what was read
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
      ::close(fd_);
      fd_ = -1;
      std::lock_guard lock(mutex_);
      done_ = true;
      finished_.notify_all();
    });
  }

  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return finished_.wait_until(lock, deadline, [&] { return done_; });
  }

  std::string take() {
    if (thread_.joinable()) thread_.join();
    return std::move(buffer_);
  }

 private:
  int fd_;
  std::thread thread_;
  std::string buffer_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
};

void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ExtractionError io_error(int code) {
  return ExtractionError{ExtractionError::Kind::Io, {}, {}, std::error_code(code, std::generic_category())};
}

}  // namespace

std::expected<ToolOutput, ExtractionError> output_with_timeout(quarn_proc::Command command,
                                                               std::chrono::nanoseconds limit) {
  command.pre_exec(own_process_group)
      .standard_input(quarn_proc::Stdio::Null)
      .standard_output(quarn_proc::Stdio::Piped)
      .standard_error(quarn_proc::Stdio::Piped);
  auto child = command.spawn();
  if (!child) return std::unexpected(io_error(child.error().code));
  const pid_t pid = child->pid;

  PipeReader out(child->stdout_fd);
  PipeReader err(child->stderr_fd);
  try {
    out.start();
    err.start();
  } catch (const std::system_error& error) {
    // Without its readers the tool could block on a full pipe: end it now.
    kill_group_and_reap(pid);
    return std::unexpected(io_error(error.code().value()));
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<ExtractionError> failure;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      // The child can no longer be watched; end its group rather than leave
      // it running unobserved.
      failure = io_error(errno);
      ::kill(-pid, SIGKILL);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_group_and_reap(pid);
      failure = ExtractionError{ExtractionError::Kind::TimedOut, {}, limit, {}};
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // A process the tool left behind in its group may still hold a pipe open;
  // the readers get until the deadline, then the group goes. After the
  // deadline kill the group is gone already, and with its leader reaped its
  // number may soon belong to another process: it is not signalled again.
  const bool group_killed = failure && failure->kind == ExtractionError::Kind::TimedOut;
  if (!group_killed && (!out.wait_until(deadline) || !err.wait_until(deadline))) ::kill(-pid, SIGKILL);
  ToolOutput output{out.take(), err.take(), status};
  if (failure) return std::unexpected(*failure);
  return output;
}

}  // namespace quarn_install_state::extraction::timeout
