#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn_net/net.hpp"

// Uploads that give up instead of hanging. A request with a file body and an
// `UploadSupervision` is sent by `send` on a worker thread while the calling
// thread watches how many body bytes went out: too slow over a stall window,
// no answer in time after the whole body, or the caller's cancel flag each end
// the call with its own message, and the worker is told to stop.
namespace quarn_net {

inline constexpr const char* kUploadCancelled = "the upload was cancelled";
inline constexpr const char* kUploadStalled = "the upload stalled";
inline constexpr const char* kUploadNoAnswer = "the server did not answer the upload in time";
inline constexpr const char* kUploadStoppedUnexpectedly = "the upload stopped unexpectedly";
// The body reader's refusal once the upload is stopped or cancelled.
inline constexpr const char* kUploadStopped = "the upload was stopped";

// Shared by the watchdog and the body reader; both only ever move forward.
struct UploadProgress {
  std::atomic<std::uint64_t> bytes_sent{0};  // handed to the HTTP client so far
  std::atomic<bool> stopped{false};          // set by the watchdog when it gives up
};

// A request body streamed from a file (head, file, tail) that counts what it
// hands out and refuses to go on once stopped or cancelled. The stop is looked
// at before each read, so after a stop at most one read already under way
// completes.
class UploadBodyReader {
 public:
  // Opens the file body; the error reads "cannot read the request body: ...".
  static std::expected<UploadBodyReader, NetError> open(const FileBody& body, CancelFlag cancel,
                                                        std::shared_ptr<UploadProgress> progress);
  UploadBodyReader(UploadBodyReader&&) noexcept;
  UploadBodyReader& operator=(UploadBodyReader&&) noexcept;
  ~UploadBodyReader();

  [[nodiscard]] std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> buffer);
  // Reads into the first non-empty buffer (an empty read when there is none).
  [[nodiscard]] std::expected<std::size_t, BodyReadError> read_vectored(
      std::span<const std::span<std::uint8_t>> buffers);
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, BodyReadError> read_to_end();
  // Fills the whole buffer; a body that ends first is an error.
  [[nodiscard]] std::expected<void, BodyReadError> read_exact(std::span<std::uint8_t> buffer);
  static constexpr bool is_read_vectored() { return false; }

  [[nodiscard]] std::uint64_t total() const;

 private:
  struct State;
  explicit UploadBodyReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How often the watchdog looks: a quarter of the stall window, within 10 ms
// and 1 s.
[[nodiscard]] std::chrono::nanoseconds upload_poll_interval(std::chrono::nanoseconds stall_window);

// The worker's own limit for the whole exchange: the larger of 4 hours and
// stall window + answer time-out + (total / min_rate + 1) s (a min_rate of 0
// counts as 1); none, no limit, when that sum overflows.
[[nodiscard]] std::optional<std::chrono::nanoseconds> upload_http_timeout(std::uint64_t total,
                                                                          const UploadSupervision& supervision);

}  // namespace quarn_net
