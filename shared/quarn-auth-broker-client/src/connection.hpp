#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "json_records.hpp"
#include "quarn_auth_broker_client/client.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth_broker_client {

// One-shot reply slot of a waiting caller.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::expected<detail::Json, BrokerClientError>> reply;

  void deliver(std::expected<detail::Json, BrokerClientError> value);
};

// Shared by the client and its reader thread.
struct BrokerConnection {
  int writer_fd = -1;
  int reader_fd = -1;
  int shutdown_fd = -1;

  std::mutex writer_mutex;
  std::mutex pending_mutex;
  std::optional<BrokerClientError> failure;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  std::atomic<std::uint64_t> next_id{0};

  ~BrokerConnection();
  void shutdown_socket() const;
};

namespace client {

// Records the error as the connection failure (the first one wins) and hands
// a copy to every waiting request.
void fail_pending(BrokerConnection& conn, const BrokerClientError& error);
void handle_response_line(BrokerConnection& conn, std::string_view line);
BrokerClientError decode_error_object(const detail::Json& error);
void read_responses(std::shared_ptr<BrokerConnection> conn);

std::expected<detail::Json, BrokerClientError> call_json(BrokerConnection& conn, std::string_view method,
                                                         std::optional<detail::Json> params,
                                                         std::chrono::milliseconds timeout);

}  // namespace client

}  // namespace quarn_auth_broker_client
