#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quarn_net/net.hpp"
#include "quarn_proc/os_error.hpp"

namespace quarn_net {

// A download running on its own thread.
struct DownloadHandle {
  struct Channel;
  std::shared_ptr<Channel> channel;
  CancelFlag cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  bool finished = false;
};

// The stall rule: a window of at least this long that averaged less than
// `min_rate` bytes per second ends the download, and so does a window of
// silence since the last byte. It is checked after every chunk and, while
// nothing arrives, a few times a window (at least once a second).
struct StallRule {
  std::chrono::milliseconds window{std::chrono::seconds(60)};
  double min_rate = 1024;
};

// Looks at the body while it is written and judges the whole of it before it
// is put in place, so that a file is checked without being read back. Both
// run on the download thread; either may be left empty.
struct BodyCheck {
  // Every piece written to the file, in order.
  std::function<void(std::span<const std::uint8_t>)> written;
  // Once the whole body is written and synced, with its size: an error is
  // the download's outcome, and the file never reaches the path.
  std::function<std::expected<void, NetError>(std::uint64_t total)> verdict;
};

// Fetches `url` into `path` on a background thread. The content goes to a new
// file beside `path` and replaces it only once the whole body arrived (and
// passed `check`), so a failed download leaves what was at `path` untouched.
std::expected<DownloadHandle, quarn_proc::OsError> download_to_file(const std::string& url,
                                                                    const std::filesystem::path& path, bool https_only,
                                                                    StallRule stall = {}, BodyCheck check = {});

// One poll: nothing while running, then the total bytes or the error, once.
std::optional<std::expected<std::uint64_t, NetError>> next_download_chunk(DownloadHandle& handle);
// The same, but waits up to `limit` for the outcome: it is taken the moment
// it is sent, without a polling period.
std::optional<std::expected<std::uint64_t, NetError>> wait_download_chunk(DownloadHandle& handle,
                                                                          std::chrono::milliseconds limit);

}  // namespace quarn_net
