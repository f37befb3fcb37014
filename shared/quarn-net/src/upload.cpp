#include "quarn_net/upload.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "client.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_proc/thread_name.hpp"
#include "transfer.hpp"

namespace quarn_net {

struct UploadBodyReader::State {
  CancelFlag cancel;
  std::shared_ptr<UploadProgress> progress;
  FileBodyReader file;
};

UploadBodyReader::UploadBodyReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
UploadBodyReader::UploadBodyReader(UploadBodyReader&&) noexcept = default;
UploadBodyReader& UploadBodyReader::operator=(UploadBodyReader&&) noexcept = default;
UploadBodyReader::~UploadBodyReader() = default;

std::expected<UploadBodyReader, NetError> UploadBodyReader::open(const FileBody& body, CancelFlag cancel,
                                                                 std::shared_ptr<UploadProgress> progress) {
  auto source = open_file_body(body);
  if (!source) return std::unexpected(source.error());
  return UploadBodyReader(
      std::unique_ptr<State>(new State{std::move(cancel), std::move(progress), FileBodyReader(std::move(*source))}));
}

std::expected<std::size_t, BodyReadError> UploadBodyReader::read(std::span<std::uint8_t> buffer) {
  if (state_->progress->stopped.load() || (state_->cancel && state_->cancel->load()))
    return std::unexpected(BodyReadError{0, kUploadStopped});
  auto got = state_->file.read(buffer);
  if (got) state_->progress->bytes_sent.fetch_add(*got);
  return got;
}

std::expected<std::size_t, BodyReadError> UploadBodyReader::read_vectored(
    std::span<const std::span<std::uint8_t>> buffers) {
  for (const auto& buffer : buffers)
    if (!buffer.empty()) return read(buffer);
  return read(std::span<std::uint8_t>());
}

std::expected<std::vector<std::uint8_t>, BodyReadError> UploadBodyReader::read_to_end() {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    auto got = read(chunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.insert(out.end(), chunk, chunk + *got);
  }
}

std::expected<void, BodyReadError> UploadBodyReader::read_exact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto got = read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(BodyReadError{0, "failed to fill whole buffer"});
    buffer = buffer.subspan(*got);
  }
  return {};
}

std::uint64_t UploadBodyReader::total() const { return state_->file.total(); }

// The reader as the transfer pulls it.
class UploadBodyStream final : public BodyStream {
 public:
  explicit UploadBodyStream(UploadBodyReader reader) : reader_(std::move(reader)) {}
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> buffer) override {
    return reader_.read(buffer);
  }
  std::uint64_t total() const override { return reader_.total(); }

 private:
  UploadBodyReader reader_;
};

std::chrono::nanoseconds upload_poll_interval(std::chrono::nanoseconds stall_window) {
  using namespace std::chrono_literals;
  return std::clamp<std::chrono::nanoseconds>(stall_window / 4, 10ms, 1s);
}

std::optional<std::chrono::nanoseconds> upload_http_timeout(std::uint64_t total, const UploadSupervision& supervision) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t rate = std::max<std::uint64_t>(supervision.min_rate, 1);
  // Past the range of the clock (about 292 years) there is no limit at all.
  if (total / rate >= static_cast<std::uint64_t>(kMax / 1'000'000'000)) return std::nullopt;
  const std::uint64_t transfer_seconds = total / rate + 1;
  std::int64_t sum = static_cast<std::int64_t>(transfer_seconds) * 1'000'000'000;
  for (const nanoseconds part : {supervision.stall_window, supervision.answer_timeout}) {
    if (part.count() < 0 || part.count() > kMax - sum) return std::nullopt;
    sum += part.count();
  }
  return std::max<nanoseconds>(nanoseconds(sum), std::chrono::hours(4));
}

namespace {

using Outcome = std::expected<Response, NetError>;

// The one-shot result channel: the worker sends at most once; its end going
// away without a message tells the watchdog the worker stopped abnormally.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Outcome> message;
  bool sender_gone = false;
};

class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) = default;
  ChannelSender(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
    channel_->ready.notify_all();
  }
  void send(Outcome outcome) {
    std::lock_guard lock(channel_->mutex);
    channel_->message = std::move(outcome);
    channel_->ready.notify_all();
  }

 private:
  std::shared_ptr<Channel> channel_;
};

// What the worker owns; the watchdog may be gone long before it ends.
struct Worker {
  Request request;
  std::shared_ptr<Client> client;
  std::optional<UploadBodyReader> first_body;  // the one the caller's thread opened
  std::shared_ptr<UploadProgress> progress;
  Clock::time_point deadline;
  ChannelSender sender;

  void run() {
    // Probing the proxies first lets the choice for this URL be ready.
    proxy_failover::refresh_proxy_health(request.url, std::nullopt);
    const BodyFactory bodies = [this]() -> std::expected<std::unique_ptr<BodyStream>, NetError> {
      if (first_body) {
        auto stream = std::make_unique<UploadBodyStream>(std::move(*first_body));
        first_body.reset();
        return stream;
      }
      // A redirect that keeps the body sends it again from the start.
      auto reader = UploadBodyReader::open(*request.file_body, request.cancel, progress);
      if (!reader) return std::unexpected(reader.error());
      return std::make_unique<UploadBodyStream>(std::move(*reader));
    };
    // The wait for the answer ends soon after the watchdog gave up, instead
    // of at the worker's own far limit.
    Request exchange = request;
    exchange.cancel = CancelFlag(progress, &progress->stopped);
    std::optional<Outcome> outcome;
    {
      auto transfer = open_with_failover(exchange, *client, deadline, true, &bodies);
      if (!transfer) {
        outcome.emplace(std::unexpected(transfer.error()));
      } else {
        outcome.emplace(read_response(**transfer, request.method == "HEAD", request.max_body, deadline));
      }
    }
    // Done with the HTTP client before the answer goes out: the caller may
    // end the process as soon as it has it.
    first_body.reset();
    client.reset();
    sender.send(std::move(*outcome));
  }
};

}  // namespace

std::expected<Response, NetError> send_supervised(Request request, const UploadSupervision& supervision) {
  auto client = client_for(request);
  if (!client) return std::unexpected(client.error());
  if (request.cancel && request.cancel->load()) return std::unexpected(net_error_from_message(kUploadCancelled));

  auto progress = std::make_shared<UploadProgress>();
  auto reader = UploadBodyReader::open(*request.file_body, request.cancel, progress);
  if (!reader) return std::unexpected(reader.error());
  const std::uint64_t total = reader->total();
  request.body.reset();
  const auto limit = upload_http_timeout(total, supervision);

  auto channel = std::make_shared<Channel>();
  const CancelFlag cancel = request.cancel;
  auto worker = std::make_unique<Worker>(Worker{
      std::move(request), *client, std::move(*reader), progress,
      limit ? Clock::now() + *limit : Clock::time_point::max(), ChannelSender(channel)});
  try {
    std::thread([worker = std::move(worker)]() mutable {
      quarn_proc::set_thread_name("quarn-net-upload");
      worker->run();
      worker.reset();  // the sender goes with it: no message means no result
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(net_error_from_message(std::string("cannot start the upload: ") + error.what()));
  }

  const auto poll = upload_poll_interval(supervision.stall_window);
  auto window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  std::optional<Clock::time_point> answer_start;
  const auto give_up = [&](const char* message) -> std::expected<Response, NetError> {
    progress->stopped.store(true);
    return std::unexpected(net_error_from_message(message));
  };
  for (;;) {
    {
      std::unique_lock lock(channel->mutex);
      channel->ready.wait_for(lock, poll, [&] { return channel->message.has_value() || channel->sender_gone; });
      if (channel->message) {
        // A cancel that stopped the body between two polls is still the
        // caller's cancel, not a failure of the connection.
        if (!*channel->message && cancel && cancel->load()) return give_up(kUploadCancelled);
        return std::move(*channel->message);
      }
      if (channel->sender_gone) return std::unexpected(net_error_from_message(kUploadStoppedUnexpectedly));
    }
    if (cancel && cancel->load()) return give_up(kUploadCancelled);
    const std::uint64_t sent = progress->bytes_sent.load();
    const auto now = Clock::now();
    if (sent < total) {
      if (now - window_start < supervision.stall_window) continue;
      const double elapsed = std::chrono::duration<double>(now - window_start).count();
      const double moved = sent > window_bytes ? static_cast<double>(sent - window_bytes) : 0.0;
      if (elapsed > 0 && moved / elapsed < static_cast<double>(supervision.min_rate)) return give_up(kUploadStalled);
      window_start = now;
      window_bytes = sent;
      continue;
    }
    if (!answer_start) answer_start = now;
    if (now - *answer_start >= supervision.answer_timeout) return give_up(kUploadNoAnswer);
  }
}

}  // namespace quarn_net
