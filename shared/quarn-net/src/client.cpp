#include "client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/ascii.hpp"
#include "quarn_net/proxy.hpp"

namespace quarn_net {
namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* opaque) {
  static_cast<Client*>(opaque)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* opaque) { static_cast<Client*>(opaque)->locks[data].unlock(); }

RedirectPolicy policy_of(ClientKind kind) {
  switch (kind) {
    case ClientKind::NoRedirects: return {RedirectKind::None};
    case ClientKind::Plain: return {RedirectKind::NoDowngrade};
    case ClientKind::HttpsOnly: return {RedirectKind::HttpsOnly};
    case ClientKind::Credential: return {RedirectKind::SameOrigin, false};
    case ClientKind::CredentialHttpsOnly: return {RedirectKind::SameOrigin, true};
    case ClientKind::AllowedHosts: return {RedirectKind::AllowedHosts};
  }
  return {};
}

struct AllowedHostsEntry {
  std::vector<std::string> hosts;
  bool credential;
  std::shared_ptr<Client> client;
};

bool redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Client::~Client() {
  if (share != nullptr) curl_share_cleanup(share);
}

std::expected<std::shared_ptr<Client>, NetError> build_client(ClientKind kind, RedirectPolicy policy) {
  auto client = std::make_shared<Client>();
  client->kind = kind;
  client->policy = std::move(policy);
  client->user_agent = product_name() + "/4.0.3";
  client->share = curl_share_init();
  if (client->share == nullptr) return std::unexpected(net_error_from_message("could not create the HTTP client"));
  curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

std::expected<std::shared_ptr<Client>, NetError> shared_client(ClientKind kind) {
  struct Cell {
    std::once_flag once;
    std::shared_ptr<Client> client;
    std::string error;
  };
  static Cell cells[6];
  Cell& cell = cells[static_cast<int>(kind)];
  std::call_once(cell.once, [&] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto built = build_client(kind, policy_of(kind));
    if (built) cell.client = *built;
    else cell.error = built.error().message;
  });
  if (!cell.client) return std::unexpected(net_error_from_message(cell.error));
  return cell.client;
}

std::expected<std::shared_ptr<Client>, NetError> client_for(const Request& request) {
  if (!request.follow_redirects) return shared_client(ClientKind::NoRedirects);
  const bool credential = carries_credential(request);
  if (request.allowed_hosts) {
    static std::mutex mutex;
    static std::vector<AllowedHostsEntry> entries;
    std::lock_guard lock(mutex);
    for (const auto& entry : entries)
      if (entry.credential == credential && entry.hosts == *request.allowed_hosts) return entry.client;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RedirectPolicy policy{RedirectKind::AllowedHosts, false, *request.allowed_hosts, credential};
    auto built = build_client(ClientKind::AllowedHosts, std::move(policy));
    if (!built) return built;
    entries.push_back({*request.allowed_hosts, credential, *built});
    return *built;
  }
  if (credential) return shared_client(request.https_only ? ClientKind::CredentialHttpsOnly : ClientKind::Credential);
  return shared_client(request.https_only ? ClientKind::HttpsOnly : ClientKind::Plain);
}

bool carries_credential(const Request& request) {
  if (request.body) return true;
  static constexpr std::string_view kNames[] = {"cookie",        "cookie2",          "x-morvel",           "private-token",
                                                "authorization", "x-morvel-staging", "proxy-authorization"};
  for (const auto& [name, value] : request.headers)
    for (const auto credential : kNames)
      if (foundation::ascii_iequals(name, credential)) return true;
  return url_has_userinfo(request.url);
}

bool url_has_userinfo(std::string_view url) {
  CURLU* handle = curl_url();
  bool found = false;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* user = nullptr;
    char* password = nullptr;
    if (curl_url_get(handle, CURLUPART_USER, &user, 0) == CURLUE_OK && user != nullptr && user[0] != '\0') found = true;
    if (curl_url_get(handle, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK && password != nullptr) found = true;
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(handle);
  return found;
}

std::expected<BodySource, NetError> open_file_body(const FileBody& body) {
  BodySource source;
  source.head = body.head;
  source.tail = body.tail;
  source.file = std::fopen(body.path.c_str(), "rbe");
  if (source.file == nullptr)
    return std::unexpected(net_error_from_io("cannot read the request body", errno));
  struct stat status {};
  if (fstat(fileno(source.file), &status) != 0) {
    const int error = errno;
    std::fclose(source.file);
    return std::unexpected(net_error_from_io("cannot read the request body", error));
  }
  source.file_size = static_cast<std::uint64_t>(status.st_size);
  return source;
}

std::expected<std::unique_ptr<Transfer>, NetError> open_exchange(const Request& request, const Client& client,
                                                                 Clock::time_point deadline, bool send_file_body,
                                                                 bool* proxy_failed, const BodyFactory* body_factory) {
  std::string method = request.method;
  bool with_body = true;
  std::vector<ParsedUrl> visited;
  std::string url = request.url;
  if (auto first = parse_url(url)) visited.push_back(*first);
  for (;;) {
    TransferSetup setup{method, url, request.headers, nullptr, request_proxy(url), client.user_agent, client.share};
    if (with_body && method != "HEAD") {
      if (send_file_body && request.file_body && body_factory != nullptr) {
        auto stream = (*body_factory)();
        if (!stream) return std::unexpected(stream.error());
        setup.body = std::move(*stream);
      } else if (send_file_body && request.file_body) {
        auto source = open_file_body(*request.file_body);
        if (!source) return std::unexpected(source.error());
        setup.body = std::make_unique<FileBodyReader>(std::move(*source));
      } else if (request.body) {
        setup.body = std::make_unique<FileBodyReader>(BodySource{*request.body, nullptr, 0, {}});
      }
    }
    auto transfer = Transfer::start(std::move(setup));
    if (!transfer) return transfer;
    if (auto head = (*transfer)->wait_head(deadline, request.cancel); !head) {
      if (const auto proxy = (*transfer)->failed_proxy()) {
        proxy_failover::mark_proxy_failed(proxy_failover::proxy_key(*proxy));
        if (proxy_failed != nullptr) *proxy_failed = true;
      }
      return std::unexpected(head.error());
    }
    const std::uint16_t status = (*transfer)->status();
    const auto location = (*transfer)->location();
    if (!redirect_status(status) || !location || client.policy.kind == RedirectKind::None) return transfer;
    const auto next = resolve_location(url, *location);
    if (!next) return transfer;  // an unusable Location: the answer is the response
    if (visited.empty()) return transfer;
    const RedirectDecision decision = decide_redirect(client.policy, visited, *next);
    if (decision.action == RedirectDecision::Action::Stop) return transfer;
    if (decision.action == RedirectDecision::Action::Refuse)
      return std::unexpected(net_error_from_message("error following redirect for url (" + next->text + "): " + decision.text));
    // 303, and 301/302 after a POST, go on as a GET without the body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
    }
    // A file body makes no credential request, so its client may follow a
    // redirect anywhere; the file is the caller's data all the same and is
    // sent again only to the origin it was meant for.
    if (with_body && send_file_body && request.file_body && method != "HEAD" && !same_origin(visited.front(), *next))
      return std::unexpected(net_error_from_message("error following redirect for url (" + next->text + "): " +
                                                    kOtherOriginRefusal));
    visited.push_back(*next);
    url = next->text;
  }
}

std::expected<Response, NetError> read_response(Transfer& transfer, bool is_head, std::optional<std::uint64_t> max_body,
                                                Clock::time_point deadline) {
  Response response;
  response.final_url = transfer.url();
  response.status = transfer.status();
  response.headers = transfer.headers();
  response.content_length = transfer.content_length();
  if (is_head) return response;
  const std::uint64_t cap = max_body.value_or(kDefaultMaxBody);
  auto too_large = [&] {
    return net_error_from_message("the response body is larger than the " + std::to_string(cap) + "-byte limit");
  };
  if (response.content_length && *response.content_length > cap) return std::unexpected(too_large());
  std::vector<std::uint8_t> chunk(256 * 1024);
  for (;;) {
    auto got = transfer.read_some(chunk, deadline);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(transfer.timeout_error());
    if (**got == 0) break;
    if (response.body.size() + **got > cap) return std::unexpected(too_large());
    response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(**got));
  }
  if (!response.content_length) response.content_length = transfer.content_length();
  return response;
}

namespace {

Clock::time_point deadline_of(const Request& request, Clock::time_point start) {
  return start + request.timeout.value_or(kDefaultTimeout);
}

}  // namespace

// A request whose proxy could not be reached is sent once more after the
// proxies' health was refreshed within the request's own time, so that a
// configuration with further candidates moves on to the next one.
std::expected<std::unique_ptr<Transfer>, NetError> open_with_failover(const Request& request, const Client& client,
                                                                      Clock::time_point deadline, bool send_file_body,
                                                                      const BodyFactory* body_factory) {
  bool proxy_failed = false;
  auto transfer = open_exchange(request, client, std::max(deadline, Clock::now() + std::chrono::milliseconds(1)),
                                send_file_body, &proxy_failed, body_factory);
  if (transfer || !proxy_failed) return transfer;
  const std::optional<Clock::time_point> refresh_deadline =
      request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
  proxy_failover::refresh_proxy_health(request.url, refresh_deadline);
  return open_exchange(request, client, std::max(deadline, Clock::now() + std::chrono::milliseconds(1)), send_file_body,
                       nullptr, body_factory);
}

std::expected<Response, NetError> send(Request request) {
  if (request.supervision && request.file_body) {
    const UploadSupervision supervision = *request.supervision;
    return send_supervised(std::move(request), supervision);
  }
  auto client = client_for(request);
  if (!client) return std::unexpected(client.error());
  const auto start = Clock::now();
  const auto deadline = deadline_of(request, start);
  auto transfer = open_with_failover(request, **client, deadline, true);
  if (!transfer) return std::unexpected(transfer.error());
  return read_response(**transfer, request.method == "HEAD", request.max_body, deadline);
}

std::expected<StreamingResponse, NetError> send_streaming(Request request) {
  auto client = client_for(request);
  if (!client) return std::unexpected(client.error());
  const auto start = Clock::now();
  const auto deadline = deadline_of(request, start);
  auto transfer = open_with_failover(request, **client, deadline, false);
  if (!transfer) return std::unexpected(transfer.error());
  StreamingResponse response(std::move(*transfer), request.timeout.value_or(kDefaultTimeout));
  Transfer& open = response.transfer();
  response.status = open.status();
  response.headers = open.headers();
  response.final_url = open.url();
  response.content_length = open.content_length();
  return response;
}

StreamingResponse::StreamingResponse(std::unique_ptr<Transfer> transfer, std::chrono::milliseconds read_limit)
    : transfer_(std::move(transfer)), read_limit_(read_limit) {}
StreamingResponse::StreamingResponse(StreamingResponse&&) noexcept = default;
StreamingResponse& StreamingResponse::operator=(StreamingResponse&&) noexcept = default;
StreamingResponse::~StreamingResponse() = default;

std::expected<std::size_t, NetError> read_chunk(StreamingResponse& response, std::span<std::uint8_t> buffer) {
  auto got = response.transfer().read_some(buffer, Clock::now() + response.read_limit());
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(response.transfer().timeout_error());
  return **got;
}

std::expected<std::optional<std::size_t>, NetError> read_chunk_for(StreamingResponse& response,
                                                                   std::span<std::uint8_t> buffer,
                                                                   std::chrono::milliseconds wait) {
  return response.transfer().read_some(buffer, Clock::now() + wait);
}

std::expected<std::optional<std::size_t>, NetError> read_into_for(StreamingResponse& response, const BodySink& sink,
                                                                  std::chrono::milliseconds wait) {
  return response.transfer().deliver_some(sink, Clock::now() + wait);
}

}  // namespace quarn_net
