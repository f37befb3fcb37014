#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "detached_thread.hpp"
#include "http_headers.hpp"
#include "log_url.hpp"
#include "foundation/ascii.hpp"
#include "text.hpp"
#include "quarn_installs/local_copy.hpp"
#include "quarn_installs/transfer.hpp"
#include "quarn_net/net.hpp"
#include "quarn_releases/manifest_url.hpp"

namespace quarn_installs {
namespace {

using Clock = std::chrono::steady_clock;

// How long one read waits before the worker looks at its cancel flag again.
constexpr std::chrono::milliseconds kReadSlice{200};

struct RegistryEntry {
  std::filesystem::path path;
  SharedFlag cancel;
  SharedFlag running;
};

struct Registry {
  std::mutex mutex;
  std::vector<RegistryEntry> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

quarn_proc::OsError refuse_link() {
  return quarn_proc::OsError{EACCES, "refusing to open a `.part` file that is a symlink"};
}

bool is_link_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string errno_text(int code) { return quarn_proc::os_error(code).message; }

// Cuts the file, repeating an interrupted call.
int truncate_fd(int fd, off_t length) {
  while (::ftruncate(fd, length) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

struct Worker {
  std::optional<std::uint64_t> resume_at;
  std::string url;
  std::filesystem::path path;
  std::optional<std::string> validator;
  int fd = -1;
  RangedTransfer shared;
  TransferLimits limits;
  std::optional<DownloadDigest> digest;
  std::shared_ptr<WrittenDigestSlot> written;
};

TransferOutcome fail(std::string text) { return std::unexpected(std::move(text)); }

TransferOutcome write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t position) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

TransferOutcome transfer_body(Worker& w) {
  quarn_net::Request request;
  request.method = "GET";
  request.url = w.url;
  // Bounds the wait for the answer head; the body has the idle rule below.
  request.timeout = w.limits.idle_timeout;
  if (w.resume_at) {
    request.headers.emplace_back("range", "bytes=" + std::to_string(*w.resume_at) + "-");
    if (w.validator) request.headers.emplace_back("if-range", *w.validator);
  }
  // The flag also ends the wait for a server that never answers.
  request.cancel = w.shared.cancel;
  if (w.shared.cancel->load()) return fail(std::string(kCancelledMarker));
  auto response = quarn_net::send_streaming(request);
  if (!response && w.shared.cancel->load()) return fail(std::string(kCancelledMarker));
  if (!response) return fail(scrub_url(response.error().message, w.url));

  std::uint64_t position = 0;
  const auto status = response->status;
  if (w.resume_at && status == 416) {
    return fail(std::string(kRangeNotSatisfiableMarker) + " " + header(response->headers, "content-range").value_or(""));
  } else if (w.resume_at && status == 206) {
    // A 206 must start exactly where we asked; anything else would splice
    // the wrong bytes into the file.
    const auto range = header(response->headers, "content-range");
    const std::string expected = "bytes " + std::to_string(*w.resume_at) + "-";
    if (!range || !range->starts_with(expected))
      return fail("the server answered a range request with bytes from another offset");
    position = *w.resume_at;
    // The bytes already there are hashed once, now; the rest as it arrives.
    if (w.digest) w.digest->update_from_file(w.fd, position);
  } else if (status == 200) {
    if (const int error = truncate_fd(w.fd, 0); error != 0) return fail(errno_text(error));
    if (w.digest) w.digest->restart();
    w.shared.progress->store(0);
    if (w.resume_at && *w.resume_at != 0) record_restarted_validator(*w.shared.restarted, validator_of(response->headers));
  } else {
    return fail("the server returned HTTP " + std::to_string(status));
  }

  auto window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  auto last_byte = Clock::now();
  TransferOutcome stored;
  // The body goes from the network layer's receive buffer to the file (and
  // the digest) without a copy in between.
  const quarn_net::BodySink store = [&](std::span<const std::uint8_t> bytes) {
    stored = write_all(w.fd, bytes.data(), bytes.size(), position);
    if (!stored) return false;
    if (w.digest) w.digest->update(bytes);
    position += bytes.size();
    window_bytes += bytes.size();
    w.shared.progress->store(position);
    return true;
  };
  for (;;) {
    if (w.shared.cancel->load()) return fail(std::string(kCancelledMarker));
    auto chunk = quarn_net::read_into_for(*response, store, kReadSlice);
    if (!stored) return stored;
    if (!chunk) return fail(scrub_url(chunk.error().message, w.url));
    if (!*chunk) {
      // Nothing arrived in this slice: a silent server ends the transfer
      // after the idle limit instead of holding it open for ever.
      if (Clock::now() - last_byte >= w.limits.idle_timeout) return fail("the connection stalled");
      continue;
    }
    if (**chunk == 0) return {};
    last_byte = Clock::now();

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - window_start).count();
    if (seconds >= w.limits.rate_window.count() && seconds > 0) {
      if (window_bytes / static_cast<std::uint64_t>(seconds) < w.limits.min_rate) return fail("the connection stalled");
      window_start = Clock::now();
      window_bytes = 0;
    }
  }
}

void run_ranged_transfer(Worker worker, OutcomeSender sender) {
  TransferOutcome outcome = transfer_body(worker);
  if (outcome && worker.digest) {
    std::lock_guard lock(worker.written->mutex);
    worker.written->digest = worker.digest->finish();
  }
  ::close(worker.fd);
  if (worker.shared.discard->load()) ::unlink(worker.path.c_str());
  worker.shared.running->store(false);
  sender.send(std::move(outcome));
}

std::expected<int, quarn_proc::OsError> open_partial(const std::filesystem::path& path, int flags) {
  if (is_link_at(path)) return std::unexpected(refuse_link());
  // Read as well as written: a resumed file's first bytes are hashed.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
  if (fd < 0) return std::unexpected(quarn_proc::os_error(errno));
  return fd;
}

std::expected<TransferHandle, quarn_proc::OsError> start_ranged_transfer(const std::string& url,
                                                                         const std::filesystem::path& path,
                                                                         ResumePlan plan,
                                                                         const std::optional<std::string>& validator,
                                                                         TransferLimits limits,
                                                                         const std::optional<std::string>& checksum) {
  std::optional<std::uint64_t> resume_at;
  int fd = -1;
  if (plan.kind == ResumeKind::TruncateTo) {
    if (plan.offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(quarn_proc::os_error(EINVAL));
    auto opened = open_partial(path, 0);
    if (!opened) return std::unexpected(opened.error());
    if (const int error = truncate_fd(*opened, static_cast<off_t>(plan.offset)); error != 0) {
      ::close(*opened);
      return std::unexpected(quarn_proc::os_error(error));
    }
    ::close(*opened);
  }
  if (plan.kind == ResumeKind::Fresh) {
    auto opened = open_partial(path, O_CREAT | O_TRUNC);
    if (!opened) return std::unexpected(opened.error());
    fd = *opened;
  } else {
    if (plan.offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(quarn_proc::os_error(EINVAL));
    auto opened = open_partial(path, 0);
    if (!opened) return std::unexpected(opened.error());
    fd = *opened;
    resume_at = plan.offset;
  }

  RangedTransfer shared;
  shared.receiver = std::make_shared<OutcomeSlot>();
  shared.cancel = std::make_shared<std::atomic<bool>>(false);
  shared.running = std::make_shared<std::atomic<bool>>(true);
  shared.discard = std::make_shared<std::atomic<bool>>(false);
  shared.restarted = std::make_shared<RestartedValidator>();
  shared.progress = std::make_shared<std::atomic<std::uint64_t>>(resume_at.value_or(0));

  auto written = std::make_shared<WrittenDigestSlot>();
  Worker worker{resume_at, url, path, validator, fd, shared, limits, std::nullopt, written};
  if (checksum) worker.digest.emplace(checksum);
  auto started = spawn_detached("quarn-zeph-download-ranged",
                                 [worker = std::move(worker), sender = OutcomeSender(shared.receiver)]() mutable {
                                   run_ranged_transfer(std::move(worker), std::move(sender));
                                 });
  if (!started) {
    ::close(fd);
    return std::unexpected(started.error());
  }
  register_active_transfer(shared.cancel, path, shared.running);
  return TransferHandle{std::move(shared), std::move(written)};
}

std::optional<TransferOutcome> take_outcome(const std::shared_ptr<OutcomeSlot>& slot, bool& reported,
                                            std::string_view lost_text) {
  if (reported) return std::nullopt;
  std::lock_guard lock(slot->mutex);
  if (slot->outcome) {
    reported = true;
    return std::move(*slot->outcome);
  }
  if (slot->sender_gone) {
    reported = true;
    return fail(std::string(lost_text));
  }
  return std::nullopt;
}

}  // namespace

OutcomeSender::~OutcomeSender() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->sender_gone = true;
}

void OutcomeSender::send(TransferOutcome outcome) {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  if (!slot_->outcome) slot_->outcome = std::move(outcome);
}

std::expected<TransferHandle, quarn_proc::OsError> start_transfer(const std::string& url,
                                                                  const std::filesystem::path& partial_path,
                                                                  ResumePlan plan, RangeSupport range_support,
                                                                  const std::optional<std::string>& validator,
                                                                  const std::optional<std::string>& manifest_dir,
                                                                  TransferLimits limits,
                                                                  const std::optional<std::string>& checksum) {
  if (is_link_at(partial_path)) return std::unexpected(refuse_link());
  if (quarn_releases::manifest_url::is_file_url(url)) {
    std::optional<std::filesystem::path> folder;
    if (manifest_dir) folder = *manifest_dir;
    auto copy = downloads_local_copy::open_local_source(url, partial_path, folder);
    if (!copy) return std::unexpected(copy.error());
    register_active_transfer(copy->cancel, partial_path, copy->running);
    return TransferHandle{std::move(*copy), nullptr};
  }
  const bool ranged = range_support == RangeSupport::Advertised ||
                      (range_support == RangeSupport::Unknown && validator && plan.kind != ResumeKind::Fresh);
  if (ranged) return start_ranged_transfer(url, partial_path, plan, validator, limits, checksum);
  auto written = std::make_shared<WrittenDigestSlot>();
  quarn_net::BodyCheck check;
  if (checksum) {
    auto digest = std::make_shared<DownloadDigest>(checksum);
    check.written = [digest](std::span<const std::uint8_t> bytes) { digest->update(bytes); };
    check.verdict = [digest, written](std::uint64_t) -> std::expected<void, quarn_net::NetError> {
      std::lock_guard lock(written->mutex);
      written->digest = digest->finish();
      return {};
    };
  }
  auto download = quarn_net::download_to_file(url, partial_path, false, {}, std::move(check));
  if (!download) return std::unexpected(download.error());
  register_active_transfer(download->cancel, partial_path, nullptr);
  return TransferHandle{PlainTransfer{std::move(*download), url}, std::move(written)};
}

std::optional<WrittenDigest> transfer_digest(const TransferHandle& handle) {
  if (!handle.written) return std::nullopt;
  std::lock_guard lock(handle.written->mutex);
  return handle.written->digest;
}

std::optional<TransferOutcome> poll_transfer(TransferHandle& handle) {
  if (auto* ranged = std::get_if<RangedTransfer>(&handle.method))
    return take_outcome(ranged->receiver, ranged->reported, "the download stopped unexpectedly");
  if (auto* copy = std::get_if<LocalCopyHandle>(&handle.method))
    return take_outcome(copy->receiver, copy->reported, "the local copy stopped unexpectedly");
  auto& plain = std::get<PlainTransfer>(handle.method);
  auto polled = quarn_net::next_download_chunk(plain.download);
  if (!polled) return std::nullopt;
  if (!*polled) return fail(scrub_url(polled->error().message, plain.url));
  return TransferOutcome{};
}

void cancel_transfer(TransferHandle& handle) {
  std::visit(
      [](auto& method) {
        if constexpr (std::is_same_v<std::decay_t<decltype(method)>, PlainTransfer>) {
          method.download.cancel->store(true);
        } else {
          method.cancel->store(true);
        }
      },
      handle.method);
}

void discard_transfer(TransferHandle& handle) {
  if (auto* ranged = std::get_if<RangedTransfer>(&handle.method)) ranged->discard->store(true);
}

bool transfer_running(const TransferHandle& handle) {
  if (const auto* ranged = std::get_if<RangedTransfer>(&handle.method)) return ranged->running->load();
  if (const auto* copy = std::get_if<LocalCopyHandle>(&handle.method)) return copy->running->load();
  return !std::get<PlainTransfer>(handle.method).download.finished;
}

std::uint64_t transfer_progress(const TransferHandle& handle) {
  if (const auto* ranged = std::get_if<RangedTransfer>(&handle.method)) return ranged->progress->load();
  if (const auto* copy = std::get_if<LocalCopyHandle>(&handle.method)) return copy->progress->load();
  const auto& plain = std::get<PlainTransfer>(handle.method);
  return plain.download.progress ? plain.download.progress->load() : 0;
}

std::optional<std::string> transfer_validator(const TransferHandle& handle, const std::optional<std::string>& fallback) {
  const auto* ranged = std::get_if<RangedTransfer>(&handle.method);
  if (ranged == nullptr) return fallback;
  std::lock_guard lock(ranged->restarted->mutex);
  return ranged->restarted->restarted ? ranged->restarted->validator : fallback;
}

void record_restarted_validator(RestartedValidator& slot, std::optional<std::string> validator) {
  std::lock_guard lock(slot.mutex);
  slot.restarted = true;
  slot.validator = std::move(validator);
}

void register_active_transfer(SharedFlag cancel, const std::filesystem::path& path, SharedFlag running) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back({path, std::move(cancel), std::move(running)});
}

std::vector<std::filesystem::path> active_transfer_paths() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : r.entries) paths.push_back(entry.path);
  return paths;
}

void drain_active_transfers(std::chrono::milliseconds limit) {
  std::vector<RegistryEntry> entries;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    entries.swap(r.entries);
  }
  for (const auto& entry : entries) entry.cancel->store(true);
  const auto deadline = Clock::now() + limit;
  for (const auto& entry : entries) {
    // Without a running flag, the transfer is over once its file is gone.
    const auto stopped = [&entry] {
      if (entry.running) return !entry.running->load();
      std::error_code error;
      return !std::filesystem::exists(entry.path, error);
    };
    while (!stopped() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quarn_installs
