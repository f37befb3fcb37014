#pragma once

#include <curl/curl.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "quarn_net/net.hpp"
#include "redirect.hpp"
#include "transfer.hpp"

namespace quarn_net {

enum class ClientKind { NoRedirects, Plain, HttpsOnly, Credential, CredentialHttpsOnly, AllowedHosts };

// A shared client: its redirect policy, user agent and connection cache.
struct Client {
  ClientKind kind;
  RedirectPolicy policy;
  std::string user_agent;
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~Client();
};

std::expected<std::shared_ptr<Client>, NetError> client_for(const Request& request);
std::expected<std::shared_ptr<Client>, NetError> build_client(ClientKind kind, RedirectPolicy policy);
std::expected<std::shared_ptr<Client>, NetError> shared_client(ClientKind kind);

// Sends `request` through `client`, following redirects as its policy says,
// and returns the transfer of the final answer with its head read. A failed
// connection to a proxy is marked in the failover memory and reported
// through `proxy_failed`.
// Makes the file body of each hop, in place of opening `request.file_body`.
using BodyFactory = std::function<std::expected<std::unique_ptr<BodyStream>, NetError>()>;

std::expected<std::unique_ptr<Transfer>, NetError> open_exchange(const Request& request, const Client& client,
                                                                 Clock::time_point deadline, bool send_file_body,
                                                                 bool* proxy_failed = nullptr,
                                                                 const BodyFactory* body_factory = nullptr);

// open_exchange, sent once more after the proxies' health was refreshed when
// the proxy could not be reached.
std::expected<std::unique_ptr<Transfer>, NetError> open_with_failover(const Request& request, const Client& client,
                                                                      Clock::time_point deadline, bool send_file_body,
                                                                      const BodyFactory* body_factory = nullptr);

// A supervised upload (upload.cpp).
std::expected<Response, NetError> send_supervised(Request request, const UploadSupervision& supervision);

std::expected<Response, NetError> read_response(Transfer& transfer, bool is_head, std::optional<std::uint64_t> max_body,
                                                Clock::time_point deadline);
std::expected<BodySource, NetError> open_file_body(const FileBody& body);

}  // namespace quarn_net
