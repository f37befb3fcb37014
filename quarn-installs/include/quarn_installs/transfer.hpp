#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_installs/verify.hpp"
#include "quarn_net/download.hpp"
#include "quarn_proc/os_error.hpp"

// Moving the bytes of one archive into its partial file: ranged (resumable,
// on a thread of its own), plain (the network component's whole-file
// download) or a local copy from a local release manifest.
namespace quarn_installs {

// Marker texts the download driver compares instead of showing them.
inline constexpr std::string_view kCancelledMarker = "quarn-zeph:cancelled";
inline constexpr std::string_view kRangeNotSatisfiableMarker = "quarn-zeph:range-not-satisfiable";

enum class ResumeKind : std::uint8_t { Continue = 0, TruncateTo = 1, Fresh = 2 };

struct ResumePlan {
  ResumeKind kind = ResumeKind::Fresh;
  std::uint64_t offset = 0;  // Continue and TruncateTo
};

// Success, or the error text.
using TransferOutcome = std::expected<void, std::string>;

// A one-message channel: the worker's sender marks it closed when it goes
// away without sending, so a poll can tell a lost worker from a slow one.
struct OutcomeSlot {
  std::mutex mutex;
  std::optional<TransferOutcome> outcome;
  bool sender_gone = false;
};

class OutcomeSender {
 public:
  explicit OutcomeSender(std::shared_ptr<OutcomeSlot> slot) : slot_(std::move(slot)) {}
  OutcomeSender(OutcomeSender&&) = default;
  OutcomeSender& operator=(OutcomeSender&&) = default;
  ~OutcomeSender();
  void send(TransferOutcome outcome);

 private:
  std::shared_ptr<OutcomeSlot> slot_;
};

// The validator a worker recorded when it restarted the file from byte 0.
struct RestartedValidator {
  std::mutex mutex;
  bool restarted = false;
  std::optional<std::string> validator;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct LocalCopyHandle {
  std::shared_ptr<OutcomeSlot> receiver;
  SharedFlag cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  SharedFlag running;
  bool reported = false;
};

struct RangedTransfer {
  std::shared_ptr<OutcomeSlot> receiver;
  bool reported = false;
  SharedFlag cancel;
  SharedFlag running;
  SharedFlag discard;
  std::shared_ptr<RestartedValidator> restarted;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
};

struct PlainTransfer {
  quarn_net::DownloadHandle download;
  std::string url;  // to keep its query out of error texts
};

// Where a worker leaves the digest it computed while it wrote the file, before
// it sends its outcome.
struct WrittenDigestSlot {
  std::mutex mutex;
  std::optional<WrittenDigest> digest;
};

struct TransferHandle {
  std::variant<RangedTransfer, PlainTransfer, LocalCopyHandle> method;
  std::shared_ptr<WrittenDigestSlot> written;
};

// The limits of a ranged transfer. A window of `rate_window` that averaged
// under `min_rate` bytes a second ends it ("the connection stalled"), and so
// does a server that sends nothing for `idle_timeout`.
struct TransferLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::seconds rate_window{60};
  std::uint64_t min_rate = 1024;
};

std::expected<TransferHandle, quarn_proc::OsError> start_transfer(const std::string& url,
                                                                  const std::filesystem::path& partial_path,
                                                                  ResumePlan plan, RangeSupport range_support,
                                                                  const std::optional<std::string>& validator,
                                                                  const std::optional<std::string>& manifest_dir,
                                                                  TransferLimits limits = {},
                                                                  const std::optional<std::string>& checksum = std::nullopt);

// After a successful ranged or plain transfer started with a checksum: the
// digest of the whole file, computed while it was written (a resumed file's
// earlier bytes read once, at the start). Nothing otherwise; the caller then
// verifies by reading the file.
std::optional<WrittenDigest> transfer_digest(const TransferHandle& handle);

// Nothing while running; the outcome once; then nothing for ever.
std::optional<TransferOutcome> poll_transfer(TransferHandle& handle);
void cancel_transfer(TransferHandle& handle);
// Ranged only: the worker deletes the partial file when it ends.
void discard_transfer(TransferHandle& handle);
// Ranged and local copies: false once the worker closed the file.
bool transfer_running(const TransferHandle& handle);
// Bytes the partial file holds (ranged, local copy); the plain download's count.
std::uint64_t transfer_progress(const TransferHandle& handle);

// The validator to persist for a later resume.
std::optional<std::string> transfer_validator(const TransferHandle& handle, const std::optional<std::string>& fallback);
void record_restarted_validator(RestartedValidator& slot, std::optional<std::string> validator);

// The registry of active transfers: the start-up sweep keeps their files,
// the exit sequence stops them.
void register_active_transfer(SharedFlag cancel, const std::filesystem::path& path, SharedFlag running);
std::vector<std::filesystem::path> active_transfer_paths();
// Sets every cancel flag and waits up to `limit` in all for the transfers to
// stop: one with a running flag until it clears, one without until its file
// is gone.
void drain_active_transfers(std::chrono::milliseconds limit);

}  // namespace quarn_installs
