#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one HTTP client layer of the program: blocking requests with a
// deadline, a body cap, the shared redirect policies and the proxy choice.
// Never called on the UI thread.
namespace quarn_net {

enum class NetErrorKind { Message };

// The error of every network operation; the message is already scrubbed of
// URL user information and redacted.
struct NetError {
  NetErrorKind kind = NetErrorKind::Message;
  std::string message;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

using Header = std::pair<std::string, std::string>;

// Why a request body could not be read on: an operating-system error number
// (0 for none) and the text the transfer reports.
struct BodyReadError {
  int os_error = 0;
  std::string message;
};

// Limits of a supervised upload (quarn_net/upload.hpp).
struct UploadSupervision {
  std::uint64_t min_rate = 0;  // bytes per second over one stall window; 0: never stalls
  std::chrono::nanoseconds stall_window{};
  std::chrono::nanoseconds answer_timeout{};  // after the whole body went out
};

// A body streamed from a file, framed by head and tail bytes (multipart forms).
struct FileBody {
  std::string path;
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
};

inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};
// The in-memory body cap of a request that names none.
inline constexpr std::uint64_t kDefaultMaxBody = 128ull * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<FileBody> file_body;  // wins over `body`; send() only
  // The request's whole budget, proxy preparation and redirects included. For
  // send() it covers the body too; for send_streaming() it covers the answer
  // head, and then bounds each wait of read_chunk(). Absent: kDefaultTimeout.
  std::optional<std::chrono::milliseconds> timeout;
  // Cap on the body send() keeps in memory. Absent: kDefaultMaxBody.
  std::optional<std::uint64_t> max_body;
  // Redirects: followed under the policy that fits the request (https never
  // downgraded, credentials and bodies never sent to another origin, at most
  // ten hops), or returned to the caller when off.
  bool follow_redirects = true;
  bool https_only = false;                               // every hop must stay on https
  std::optional<std::vector<std::string>> allowed_hosts;  // hops only to these hosts (and https)
  // When set, ends the wait for the answer head with an error.
  CancelFlag cancel;
  // With a file body: send() runs the exchange on a worker and gives up when
  // the upload stalls, the answer does not come or `cancel` is set.
  std::optional<UploadSupervision> supervision;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // names in lower case, in received order
  std::string final_url;
  std::vector<std::uint8_t> body;
  std::optional<std::uint64_t> content_length;
};

class Transfer;

// An answer whose body is still to be read with read_chunk().
class StreamingResponse {
 public:
  StreamingResponse(std::unique_ptr<Transfer> transfer, std::chrono::milliseconds read_limit);
  StreamingResponse(StreamingResponse&&) noexcept;
  StreamingResponse& operator=(StreamingResponse&&) noexcept;
  ~StreamingResponse();

  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string final_url;
  std::optional<std::uint64_t> content_length;

  Transfer& transfer() { return *transfer_; }
  std::chrono::milliseconds read_limit() const { return read_limit_; }

 private:
  std::unique_ptr<Transfer> transfer_;
  std::chrono::milliseconds read_limit_;
};

std::expected<Response, NetError> send(Request request);
std::expected<StreamingResponse, NetError> send_streaming(Request request);

Request with_body(Request request, std::vector<std::uint8_t> body);
Request with_header(Request request, std::string_view name, std::string_view value);

// The body of a 2xx answer, or "the server returned HTTP <status>".
std::expected<std::vector<std::uint8_t>, NetError> require_success(Response response);
std::optional<std::string> header_value(const Response& response, std::string_view name);
// Blocks until at least one byte, the end (0) or a failure; waits at most the
// request's time-out for the next byte.
std::expected<std::size_t, NetError> read_chunk(StreamingResponse& response, std::span<std::uint8_t> buffer);
// As read_chunk, but waits at most `wait` and gives nothing when no byte came
// meanwhile; the body can be read on afterwards. Lets a reader look at its
// cancel flag while a server is silent.
std::expected<std::optional<std::size_t>, NetError> read_chunk_for(StreamingResponse& response,
                                                                   std::span<std::uint8_t> buffer,
                                                                   std::chrono::milliseconds wait);

// Takes body bytes where they arrive; false stops the body (the sink keeps
// its own reason).
using BodySink = std::function<bool(std::span<const std::uint8_t>)>;
// As read_chunk_for, but the bytes go to `sink` straight from the client's
// receive buffer, without a copy, in pieces of whatever size arrived: for a
// reader that stores the body (a file) rather than looking at it. A refusal
// of the sink is an error here.
std::expected<std::optional<std::size_t>, NetError> read_into_for(StreamingResponse& response, const BodySink& sink,
                                                                  std::chrono::milliseconds wait);

std::string redact_text(std::string_view text);
NetError net_error_from_message(std::string_view text);
// An operating-system error by its number: its own text, or, with a context,
// the context followed by that text in one chain.
NetError net_error_from_io(int error_number);
NetError net_error_from_io(std::string_view context, int error_number);
std::string error_chain_text(std::string_view message, const std::vector<std::string>& causes);
bool header_eq(std::string_view a, std::string_view b);

bool carries_credential(const Request& request);
bool url_has_userinfo(std::string_view url);

// The user agent is "<product>/4.0.3": the product token start-up installs
// (quarn_net/seam.hpp), "quarn-net" until then.
std::string product_name();

}  // namespace quarn_net
