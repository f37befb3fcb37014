#pragma once

#include <curl/curl.h>

#include <expected>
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
std::expected<std::unique_ptr<Transfer>, NetError> open_exchange(const Request& request, const Client& client,
                                                                 Clock::time_point deadline, bool send_file_body,
                                                                 bool* proxy_failed = nullptr);

std::expected<Response, NetError> read_response(Transfer& transfer, bool is_head, std::optional<std::uint64_t> max_body,
                                                Clock::time_point deadline);
std::expected<BodySource, NetError> open_file_body(const FileBody& body);

}  // namespace quarn_net
