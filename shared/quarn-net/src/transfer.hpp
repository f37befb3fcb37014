#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn_net/net.hpp"
#include "quarn_net/upload.hpp"

namespace quarn_net {

using Clock = std::chrono::steady_clock;

// What one exchange sends: the body comes from memory or from a file framed
// by head and tail bytes.
struct BodySource {
  std::vector<std::uint8_t> head;
  std::FILE* file = nullptr;  // owned by the reader that takes the source
  std::uint64_t file_size = 0;
  std::vector<std::uint8_t> tail;
  std::uint64_t total() const { return head.size() + file_size + tail.size(); }
};

// A request body as the transfer pulls it, piece by piece.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Bytes written into `buffer` (0 at the end), or why the body cannot go on.
  virtual std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> buffer) = 0;
  virtual std::uint64_t total() const = 0;
};

// Head, file and tail in order. A file that ends early (it shrank while sent)
// is an error, so a short body is never announced with the full length.
class FileBodyReader final : public BodyStream {
 public:
  explicit FileBodyReader(BodySource source) : source_(std::move(source)) {}
  ~FileBodyReader() override;
  FileBodyReader(const FileBodyReader&) = delete;
  FileBodyReader& operator=(const FileBodyReader&) = delete;
  std::expected<std::size_t, BodyReadError> read(std::span<std::uint8_t> buffer) override;
  std::uint64_t total() const override { return source_.total(); }

 private:
  BodySource source_;
  std::uint64_t offset_ = 0;
};

struct TransferSetup {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::unique_ptr<BodyStream> body;
  std::optional<std::string> proxy;  // none: direct
  std::string user_agent;
  CURLSH* share = nullptr;
};

// An error of the HTTP client for a request: curl's text for the code, then
// the detail it wrote, as one chain.
// `head_complete`: whether the whole answer head had arrived when the
// transfer failed.
NetError net_error_from_client_error(std::string_view url, CURLcode code, const char* detail,
                                     bool head_complete = true);

// One HTTP exchange on libcurl with redirects and proxy discovery switched
// off, driven on the calling thread.
class Transfer {
 public:
  static std::expected<std::unique_ptr<Transfer>, NetError> start(TransferSetup setup);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives until the final answer's head arrived; a set cancel flag ends the
  // wait (it is looked at after every round of at most a second).
  std::expected<void, NetError> wait_head(Clock::time_point deadline, const CancelFlag& cancel = nullptr);
  // Copies body bytes into `buffer`, waiting until `deadline` for them: a
  // count (0 at the end of the body), nothing when the deadline passed with no
  // byte, or the failure.
  std::expected<std::optional<std::size_t>, NetError> read_some(std::span<std::uint8_t> buffer,
                                                                Clock::time_point deadline);
  // As read_some, but hands the bytes to `sink` straight from the client's
  // receive buffer, however many arrive at once, instead of copying them into
  // a buffer of the caller's. A sink that answers false ends the transfer
  // with an error; what went wrong is the sink's to tell.
  std::expected<std::optional<std::size_t>, NetError> deliver_some(const BodySink& sink, Clock::time_point deadline);

  std::uint16_t status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::string& url() const { return url_; }
  std::optional<std::uint64_t> content_length() const;
  std::optional<std::string> location() const;
  NetError timeout_error() const;
  // The proxy this transfer went through, when its connection to the proxy
  // itself failed (so the proxy, not the server, is to blame).
  std::optional<std::string> failed_proxy() const;

 private:
  Transfer() = default;
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_read(char* data, std::size_t size, std::size_t count, void* self);
  // One round of curl work, waiting at most until `deadline`.
  void pump(Clock::time_point deadline);
  NetError failure() const;

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool pooled_multi_ = false;  // goes back to the idle drivers at the end
  curl_slist* header_list_ = nullptr;
  std::string url_;
  std::optional<std::string> proxy_;
  std::unique_ptr<BodyStream> body_;
  std::string body_error_;  // why the body stopped, told with the client's error
  std::string pending_;
  std::size_t pending_offset_ = 0;
  // Body bytes kept for the reader before curl is paused.
  static constexpr std::size_t kMaxPending = std::size_t{1} << 20;
  bool paused_ = false;
  std::span<std::uint8_t> direct_;  // the waiting reader's buffer, filled first
  const BodySink* sink_ = nullptr;  // or the waiting reader's sink, handed everything
  bool sink_refused_ = false;
  std::size_t direct_filled_ = 0;   // bytes the waiting reader got in this round
  bool head_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint16_t status_ = 0;
  std::vector<Header> headers_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace quarn_net
