#include "quarn_net/download.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "foundation/hex.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_proc/thread_name.hpp"
#include "quarn_store/encoding.hpp"

namespace quarn_net {

struct DownloadHandle::Channel {
  std::mutex mutex;
  std::condition_variable changed;  // a message came or the sender went away
  std::optional<std::expected<std::uint64_t, NetError>> message;
  bool sender_alive = true;
};

namespace {

// The worker's end of the channel: sends once; dropping it unsent closes the channel.
class Sender {
 public:
  explicit Sender(std::shared_ptr<DownloadHandle::Channel> channel) : channel_(std::move(channel)) {}
  ~Sender() {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->sender_alive = false;
    }
    channel_->changed.notify_all();
  }
  void send(std::expected<std::uint64_t, NetError> outcome) {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->message = std::move(outcome);
    }
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<DownloadHandle::Channel> channel_;
};

struct Job {
  std::string url;
  std::filesystem::path path;
  std::filesystem::path partial;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool https_only = false;
  StallRule stall;
  BodyCheck check;
  CancelFlag cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
};

NetError cancelled() { return net_error_from_message("the download was cancelled"); }

std::expected<std::uint64_t, NetError> run(Job& job) {
  if (job.cancel->load()) return std::unexpected(cancelled());
  const ClientKind kind = url_has_userinfo(job.url) ? (job.https_only ? ClientKind::CredentialHttpsOnly : ClientKind::Credential)
                                                    : (job.https_only ? ClientKind::HttpsOnly : ClientKind::Plain);
  auto client = shared_client(kind);
  if (!client) return std::unexpected(client.error());
  if (!proxy_failover::settle_proxy(job.url, job.cancel)) return std::unexpected(cancelled());
  Request request;
  request.url = job.url;
  // A cancel also ends the wait for the answer head.
  request.cancel = job.cancel;
  auto transfer = open_exchange(request, **client, Clock::now() + kDefaultTimeout, false);
  if (!transfer && job.cancel->load()) return std::unexpected(cancelled());
  if (!transfer) return std::unexpected(transfer.error());
  const std::uint16_t status = (*transfer)->status();
  if (status < 200 || status > 299)
    return std::unexpected(net_error_from_message("the server returned HTTP " + std::to_string(status)));

  std::uint64_t total = 0, window_bytes = 0;
  std::optional<NetError> write_error;
  // The body goes from the client's receive buffer to the file (and the
  // check) without a copy in between.
  const BodySink store = [&](std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(job.fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) write_error = net_error_from_message("failed to write whole buffer");
      if (n < 0) write_error = net_error_from_io(errno);
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
    if (job.check.written) job.check.written(bytes);
    total += bytes.size();
    window_bytes += bytes.size();
    job.progress->store(total);
    return true;
  };
  auto window_start = Clock::now();
  auto last_arrival = window_start;
  for (;;) {
    const auto slice = std::min<Clock::duration>(std::chrono::seconds(1), job.stall.window / 4 + std::chrono::milliseconds(1));
    auto got = (*transfer)->deliver_some(store, Clock::now() + slice);
    if (write_error) return std::unexpected(*write_error);
    if (!got) return std::unexpected(got.error());
    if (*got && **got == 0) return total;
    if (*got) last_arrival = Clock::now();
    // The stall rule also runs while nothing arrives, so a silent server is
    // caught: a whole window of silence since the last byte is a stall,
    // whatever arrived before it.
    if (Clock::now() - last_arrival >= job.stall.window) return std::unexpected(net_error_from_message("the connection stalled"));
    const auto elapsed = Clock::now() - window_start;
    if (elapsed >= job.stall.window) {
      const double seconds = std::chrono::duration<double>(elapsed).count();
      if (seconds > 0 && static_cast<double>(window_bytes) / seconds < job.stall.min_rate)
        return std::unexpected(net_error_from_message("the connection stalled"));
      window_start = Clock::now();
      window_bytes = 0;
    }
    if (job.cancel->load()) return std::unexpected(cancelled());
  }
}

// Removes the partial file when it is still the one this download wrote.
void remove_partial(const Job& job) {
  struct stat status {};
  if (lstat(job.partial.c_str(), &status) == 0 && status.st_dev == job.device && status.st_ino == job.inode)
    unlink(job.partial.c_str());
}

}  // namespace

std::expected<DownloadHandle, quarn_proc::OsError> download_to_file(const std::string& url,
                                                                    const std::filesystem::path& path, bool https_only,
                                                                    StallRule stall, BodyCheck check) {
  auto job = std::make_shared<Job>();
  job->url = url;
  job->path = path;
  job->https_only = https_only;
  job->stall = stall;
  job->check = std::move(check);
  if (path.native().find('\0') != std::string::npos) return std::unexpected(quarn_proc::OsError{EINVAL, "the path holds a NUL byte"});
  // A fresh file beside the target, never an existing file or a planted link.
  for (int attempt = 0; attempt < 16 && job->fd < 0; ++attempt) {
    const auto random = quarn_store::random_bytes(6);
    std::string suffix;
    for (const auto byte : random ? *random : std::vector<std::uint8_t>{static_cast<std::uint8_t>(attempt)})
      foundation::append_hex_lower(suffix, byte);
    job->partial = path;
    job->partial += "." + suffix + ".download";
    job->fd = open(job->partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (job->fd < 0 && errno != EEXIST) return std::unexpected(quarn_proc::os_error(errno));
  }
  if (job->fd < 0) return std::unexpected(quarn_proc::os_error(EEXIST));
  struct stat status {};
  fstat(job->fd, &status);
  job->device = status.st_dev;
  job->inode = status.st_ino;

  DownloadHandle handle;
  handle.channel = std::make_shared<DownloadHandle::Channel>();
  handle.cancel = new_cancel_flag();
  handle.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  job->cancel = handle.cancel;
  job->progress = handle.progress;
  auto sender = std::make_shared<Sender>(handle.channel);
  try {
    std::thread([job, sender]() mutable {
      quarn_proc::set_thread_name("quarn-zeph-download");
      auto outcome = run(*job);
      if (outcome && fsync(job->fd) != 0) outcome = std::unexpected(net_error_from_io(errno));
      close(job->fd);
      // Judged before the rename: a file that fails never appears at the path.
      if (outcome && job->check.verdict) {
        if (auto verdict = job->check.verdict(*outcome); !verdict) outcome = std::unexpected(std::move(verdict.error()));
      }
      if (outcome) {
        // Put the whole file in place; a link planted at the path is replaced, not followed.
        if (rename(job->partial.c_str(), job->path.c_str()) != 0) {
          outcome = std::unexpected(net_error_from_io("could not put the download in place", errno));
          remove_partial(*job);
        }
      } else {
        remove_partial(*job);
      }
      sender->send(std::move(outcome));
      sender.reset();
    }).detach();
  } catch (const std::system_error& error) {
    close(job->fd);
    unlink(job->partial.c_str());
    return std::unexpected(quarn_proc::os_error(error.code().value()));
  }
  return handle;
}

std::optional<std::expected<std::uint64_t, NetError>> next_download_chunk(DownloadHandle& handle) {
  return wait_download_chunk(handle, std::chrono::milliseconds(0));
}

std::optional<std::expected<std::uint64_t, NetError>> wait_download_chunk(DownloadHandle& handle,
                                                                          std::chrono::milliseconds limit) {
  if (handle.finished) return std::nullopt;
  std::unique_lock lock(handle.channel->mutex);
  handle.channel->changed.wait_for(lock, limit, [&] { return handle.channel->message || !handle.channel->sender_alive; });
  if (handle.channel->message) {
    handle.finished = true;
    auto message = std::move(*handle.channel->message);
    handle.channel->message.reset();
    return message;
  }
  if (handle.channel->sender_alive) return std::nullopt;
  handle.finished = true;
  return std::expected<std::uint64_t, NetError>(std::unexpected(net_error_from_message("the download stopped unexpectedly")));
}

}  // namespace quarn_net
