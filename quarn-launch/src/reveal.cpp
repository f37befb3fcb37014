// Revealing paths and opening files with the desktop's programs.

#include "quarn_launch/reveal.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/panic.hpp"
#include "quarn_editors/availability.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"
#include "quarn_proc/thread_name.hpp"

namespace quarn_launch {
namespace {

// Children started and not waited for: one thread of the process reaps them
// as they end, so a desktop program that runs for hours leaves no zombie
// behind the ones that ended meanwhile.
class ChildReaper {
 public:
  static ChildReaper& instance() {
    static ChildReaper* reaper = new ChildReaper();  // lives to the end of the process
    return *reaper;
  }

  void adopt(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      adopted_.push_back(pid);
      if (!started_) {
        // Without a thread now, the next adoption tries again; the children
        // wait as zombies until then, none is lost.
        try {
          std::thread(&ChildReaper::run, this).detach();
          started_ = true;
        } catch (const std::system_error&) {
        }
      }
    }
    wake_.notify_one();
  }

 private:
  void run() {
    quarn_proc::set_thread_name("quarn-open-url-reap");
    std::vector<pid_t> running;
    auto pause = std::chrono::milliseconds(5);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (running.empty()) {
        wake_.wait(lock, [&] { return !adopted_.empty(); });
      } else {
        wake_.wait_for(lock, pause, [&] { return !adopted_.empty(); });
      }
      while (!adopted_.empty()) {
        running.push_back(adopted_.front());
        adopted_.pop_front();
        pause = std::chrono::milliseconds(5);
      }
      lock.unlock();
      std::erase_if(running, [](pid_t pid) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno != EINTR);
      });
      pause = std::min(pause * 2, std::chrono::milliseconds(250));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<pid_t> adopted_;
  bool started_ = false;
};

void close_handles(const quarn_proc::Child& child) {
  for (int fd : {child.stdin_fd, child.stdout_fd, child.stderr_fd}) {
    if (fd >= 0) ::close(fd);
  }
}

std::expected<void, quarn_proc::OsError> start_unwaited(const quarn_proc::Command& command) {
  auto child = command.spawn();
  if (!child) return std::unexpected(child.error());
  close_handles(*child);
  ChildReaper::instance().adopt(child->pid);
  return {};
}

void reveal(const std::string& path) {
  if (show_items_over_dbus(path)) return;
  std::string_view text = path;
  // "/a/b/" names the folder b, whose parent is /a.
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  std::string folder(text);
  if (slash == 0) {
    folder = "/";
  } else if (slash != std::string_view::npos) {
    folder = std::string(text.substr(0, slash));
  }
  quarn_proc::Command command("xdg-open");
  quarn_proc::prepare_child_command(command);
  command.arg(folder)
      .standard_input(quarn_proc::Stdio::Null)
      .standard_output(quarn_proc::Stdio::Null)
      .standard_error(quarn_proc::Stdio::Null);
  (void)start_unwaited(command);
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      byte == '-' || byte == '.' || byte == '/' || byte == '_' || byte == '~';
    if (kept) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0xF]);
    }
  }
  return uri;
}

bool show_items_over_dbus(std::string_view path, std::chrono::milliseconds limit) {
  quarn_proc::Command command("dbus-send");
  quarn_proc::prepare_child_command(command);
  command.args({"--session", "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.FileManager1",
                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                "array:string:" + file_uri(path), "string:"});
  // The reply time-out is dbus-send's own promise; the runner's deadline
  // holds even when the bus itself does not answer.
  const auto outcome = quarn_proc::run_with_timeout(command, std::chrono::steady_clock::now() + limit);
  return outcome.finished() && WIFEXITED(outcome.output.status) && WEXITSTATUS(outcome.output.status) == 0;
}

std::expected<void, Failure> xdg_open(std::string_view target) {
  quarn_proc::Command command("xdg-open");
  quarn_proc::prepare_child_command(command);
  for (const std::string& name : quarn_proc::scrubbed_variable_names()) command.env_remove(name);
  command.arg(std::string(target));
  if (auto started = start_unwaited(command); !started) {
    return std::unexpected(
        Failure::plain("failed to open file", std::error_code(started.error().code, std::generic_category())));
  }
  return {};
}

std::expected<void, Failure> reveal_in_file_manager(std::string_view path) {
  if (quarn_editors::availability::location_availability(path) ==
      quarn_editors::availability::LocationAvailability::Missing) {
    return std::unexpected(Failure::of(LaunchError{.kind = LaunchError::Kind::RevealTargetMissing}));
  }
  try {
    std::thread(reveal, std::string(path)).detach();
  } catch (const std::system_error&) {
    foundation::fatal("failed to spawn thread");
  }
  return {};
}

}  // namespace quarn_launch
