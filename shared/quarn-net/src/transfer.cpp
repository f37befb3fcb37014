#include "transfer.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/ascii.hpp"
#include "tls.hpp"

namespace quarn_net {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7E) || u == '\t';
  });
}

// A write to a peer that went away raises SIGPIPE in the writing thread; the
// transfer blocks it while curl works and swallows one that arrived.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~SigpipeGuard() {
    if (sigismember(&previous_, SIGPIPE)) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
};

// Idle drivers kept for the next transfer: making one opens and sets up a
// socket pair, a noticeable share of a small download's time. Only transfers
// of a client with a shared cache come here, so an idle driver holds no
// connection (they stay in the client's cache). Kept for the life of the
// process, like the clients themselves.
class IdleMultis {
 public:
  CURLM* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();
        idle_.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }
  void give_back(CURLM* multi) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kKept) {
        idle_.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<CURLM*> idle_;
};

IdleMultis& idle_multis() {
  static IdleMultis& pool = *new IdleMultis;
  return pool;
}

}  // namespace

std::expected<std::unique_ptr<Transfer>, NetError> Transfer::start(TransferSetup setup) {
  std::unique_ptr<Transfer> self(new Transfer());
  self->url_ = setup.url;
  self->proxy_ = setup.proxy;
  self->easy_ = curl_easy_init();
  self->pooled_multi_ = setup.share != nullptr;
  self->multi_ = self->pooled_multi_ ? idle_multis().take() : curl_multi_init();
  if (self->easy_ == nullptr || self->multi_ == nullptr) return std::unexpected(net_error_from_message("could not create an HTTP transfer"));
  CURL* easy = self->easy_;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, self->error_buffer_);
  curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, setup.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy is chosen by the program for every hop; an empty text keeps
  // curl from reading the proxy environment variables itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, setup.proxy ? setup.proxy->c_str() : "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (setup.proxy) curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  if (setup.share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, setup.share);
  configure_tls(easy);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, self.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, self.get());

  if (setup.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (setup.body) {
    self->body_ = std::move(setup.body);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(self->body_->total()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, self.get());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
  } else if (setup.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  } else if (setup.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
  }
  for (const auto& [name, value] : setup.headers) {
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    self->header_list_ = curl_slist_append(self->header_list_, line.c_str());
  }
  // No "Expect: 100-continue" round trip for bodies.
  self->header_list_ = curl_slist_append(self->header_list_, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, self->header_list_);
  curl_multi_add_handle(self->multi_, easy);
  return self;
}

Transfer::~Transfer() {
  SigpipeGuard guard;
  const bool added = multi_ != nullptr && easy_ != nullptr && curl_multi_remove_handle(multi_, easy_) == CURLM_OK;
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr && pooled_multi_ && added) {
    idle_multis().give_back(multi_);
  } else if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
  }
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

FileBodyReader::~FileBodyReader() {
  if (source_.file != nullptr) std::fclose(source_.file);
}

std::expected<std::size_t, BodyReadError> FileBodyReader::read(std::span<std::uint8_t> buffer) {
  const std::size_t room = buffer.size();
  std::size_t written = 0;
  auto take = [&](const std::uint8_t* from, std::uint64_t available) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, room - written));
    std::memcpy(buffer.data() + written, from, n);
    written += n;
    offset_ += n;
  };
  const std::uint64_t head = source_.head.size(), file_end = head + source_.file_size;
  if (offset_ < head) take(source_.head.data() + offset_, head - offset_);
  while (written < room && offset_ >= head && offset_ < file_end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room - written, file_end - offset_));
    const std::size_t got = std::fread(buffer.data() + written, 1, want, source_.file);
    if (got == 0) {
      const int error = std::ferror(source_.file) ? errno : 0;
      return std::unexpected(BodyReadError{error, error != 0 ? std::strerror(error) : "the file ended early"});
    }
    written += got;
    offset_ += got;
  }
  if (written < room && offset_ >= file_end && offset_ < source_.total())
    take(source_.tail.data() + (offset_ - file_end), source_.total() - offset_);
  return written;
}

NetError Transfer::failure() const {
  if (body_error_.empty()) return net_error_from_client_error(url_, result_, error_buffer_, head_done_);
  const std::string detail =
      error_buffer_[0] == '\0' ? body_error_ : std::string(error_buffer_) + ": " + body_error_;
  return net_error_from_client_error(url_, result_, detail.c_str(), head_done_);
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* self = static_cast<Transfer*>(opaque);
  const std::size_t length = size * count;
  // Flow control: one round of curl can receive tens of megabytes on a fast
  // link. Once a megabyte waits unread and no reader is waiting, curl is
  // paused (it keeps this chunk and delivers it again); read_some resumes it
  // when the waiting bytes have been taken, so memory stays flat whatever the
  // size of the body.
  if (self->sink_ != nullptr && self->pending_offset_ == self->pending_.size()) {
    // The waiting reader stores the bytes itself: straight from curl's buffer.
    if (!(*self->sink_)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length))) {
      self->sink_refused_ = true;
      return 0;  // curl ends the transfer with a write error
    }
    self->direct_filled_ += length;
    return length;
  }
  const bool reader_waiting = self->pending_offset_ == self->pending_.size() && self->direct_filled_ < self->direct_.size();
  if (!reader_waiting && self->pending_.size() - self->pending_offset_ >= kMaxPending) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::size_t direct = 0;
  if (self->pending_offset_ == self->pending_.size() && self->direct_filled_ < self->direct_.size()) {
    // A reader is waiting with its buffer: fill it first, keep only the rest.
    direct = std::min(length, self->direct_.size() - self->direct_filled_);
    std::memcpy(self->direct_.data() + self->direct_filled_, data, direct);
    self->direct_filled_ += direct;
  }
  if (self->pending_offset_ > 0 && self->pending_offset_ == self->pending_.size()) {
    self->pending_.clear();
    self->pending_offset_ = 0;
  }
  self->pending_.append(data + direct, length - direct);
  return length;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* self = static_cast<Transfer*>(opaque);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    self->headers_.clear();
    self->head_done_ = false;
    const auto space = line.find(' ');
    self->status_ = space == std::string_view::npos ? 0 : static_cast<std::uint16_t>(std::atoi(std::string(line.substr(space + 1, 3)).c_str()));
  } else if (line == "\r\n" || line == "\n") {
    if (self->status_ >= 200) self->head_done_ = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view value = trim(line.substr(colon + 1));
    if (visible_ascii(value)) self->headers_.emplace_back(foundation::ascii_lowercase(trim(line.substr(0, colon))), std::string(value));
  }
  return length;
}

std::size_t Transfer::on_read(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* self = static_cast<Transfer*>(opaque);
  auto got = self->body_->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), size * count));
  if (got) return *got;
  self->body_error_ = got.error().message;
  return CURL_READFUNC_ABORT;
}

void Transfer::pump(Clock::time_point deadline) {
  SigpipeGuard guard;
  const bool head_before = head_done_;
  int running = 0;
  curl_multi_perform(multi_, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      finished_ = true;
      result_ = message->data.result;
    }
  }
  // Data or the answer head arrived: let the caller use it before waiting again.
  if (finished_ || pending_.size() > pending_offset_ || direct_filled_ > 0 || head_done_ != head_before) return;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return;
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
}

NetError net_error_from_client_error(std::string_view url, CURLcode code, const char* detail, bool head_complete) {
  std::vector<std::string> causes;
  std::string what = curl_easy_strerror(code);
  // The client reports an answer head line past its limit as running out
  // of memory; said so, the user would look in the wrong place.
  const bool header_too_large =
      !head_complete && (code == CURLE_OUT_OF_MEMORY ||
                         (code == CURLE_RECV_ERROR && detail != nullptr &&
                          std::string_view(detail).starts_with("Too large response headers")));
  if (header_too_large) {
    what = "the server sent a header that is too large";
  } else if (detail != nullptr && detail[0] != '\0') {
    causes.emplace_back(detail);
  }
  return net_error_from_message(error_chain_text("error sending request for url (" + std::string(url) + "): " + what, causes));
}

std::optional<std::string> Transfer::failed_proxy() const {
  if (!finished_ || !proxy_) return std::nullopt;
  if (result_ == CURLE_COULDNT_RESOLVE_PROXY || result_ == CURLE_COULDNT_CONNECT) return proxy_;
  return std::nullopt;
}

NetError Transfer::timeout_error() const {
  return net_error_from_message("error sending request for url (" + url_ + "): operation timed out");
}

std::expected<void, NetError> Transfer::wait_head(Clock::time_point deadline, const CancelFlag& cancel) {
  while (!head_done_) {
    if (cancel && cancel->load()) return std::unexpected(net_error_from_message("the request was cancelled"));
    if (finished_) {
      if (result_ != CURLE_OK) return std::unexpected(failure());
      if (status_ == 0) return std::unexpected(net_error_from_message("error sending request for url (" + url_ + "): the server sent no answer"));
      head_done_ = true;
      break;
    }
    if (Clock::now() >= deadline) return std::unexpected(timeout_error());
    pump(deadline);
  }
  return {};
}

std::expected<std::optional<std::size_t>, NetError> Transfer::read_some(std::span<std::uint8_t> buffer,
                                                                        Clock::time_point deadline) {
  for (;;) {
    const std::size_t available = pending_.size() - pending_offset_;
    if (available > 0 && !buffer.empty()) {
      const std::size_t n = std::min(available, buffer.size());
      std::memcpy(buffer.data(), pending_.data() + pending_offset_, n);
      pending_offset_ += n;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
      }
      return std::optional<std::size_t>(n);
    }
    if (finished_) {
      if (result_ != CURLE_OK) return std::unexpected(failure());
      return std::optional<std::size_t>(0);
    }
    if (paused_) {
      // Everything that waited was taken: let curl deliver again (it may
      // call on_write right here, or pause once more).
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
      continue;
    }
    if (Clock::now() >= deadline) return std::optional<std::size_t>();
    direct_ = buffer;
    direct_filled_ = 0;
    pump(deadline);
    const std::size_t filled = direct_filled_;
    direct_ = {};
    direct_filled_ = 0;
    if (filled > 0) return std::optional<std::size_t>(filled);
  }
}

std::expected<std::optional<std::size_t>, NetError> Transfer::deliver_some(const BodySink& sink,
                                                                           Clock::time_point deadline) {
  const auto refused = [this] {
    return net_error_from_message("error reading the response body for url (" + url_ + "): the reader stopped it");
  };
  for (;;) {
    const std::size_t available = pending_.size() - pending_offset_;
    if (available > 0) {
      // Bytes that came with the answer head, or while no reader waited.
      const bool taken = sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pending_.data()) + pending_offset_, available));
      pending_.clear();
      pending_offset_ = 0;
      if (!taken) return std::unexpected(refused());
      return std::optional<std::size_t>(available);
    }
    if (finished_) {
      if (sink_refused_) return std::unexpected(refused());
      if (result_ != CURLE_OK) return std::unexpected(failure());
      return std::optional<std::size_t>(0);
    }
    if (Clock::now() >= deadline && !paused_) return std::optional<std::size_t>();
    sink_ = &sink;
    direct_filled_ = 0;
    if (paused_) {
      // Everything that waited was taken: curl delivers its held chunk again,
      // to the sink now.
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    } else {
      pump(deadline);
    }
    const std::size_t delivered = direct_filled_;
    sink_ = nullptr;
    direct_filled_ = 0;
    if (sink_refused_) return std::unexpected(refused());
    if (delivered > 0) return std::optional<std::size_t>(delivered);
  }
}

std::optional<std::uint64_t> Transfer::content_length() const {
  for (const auto& [name, value] : headers_) {
    if (name != "content-length") continue;
    std::string_view digits = trim(value);
    if (digits.starts_with("+")) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      break;
    std::uint64_t number = 0;
    bool overflow = false;
    for (const char c : digits) {
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (number > (UINT64_MAX - digit) / 10) overflow = true;
      number = number * 10 + digit;
    }
    if (!overflow) return number;
    break;
  }
  curl_off_t known = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &known) == CURLE_OK && known >= 0 && finished_)
    return static_cast<std::uint64_t>(known);
  return std::nullopt;
}

std::optional<std::string> Transfer::location() const {
  for (const auto& [name, value] : headers_)
    if (name == "location") return value;
  return std::nullopt;
}

}  // namespace quarn_net
