#include "connection.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include "quarn_store/json_library.hpp"

#include "foundation/utf8.hpp"

namespace quarn_auth_broker_client {

using detail::Json;

namespace {

constexpr const char* kClosedBeforeAnswer = "The connection to the Vorna auth broker closed before it answered.";

}  // namespace

void ReplySlot::deliver(std::expected<Json, BrokerClientError> value) {
  {
    std::lock_guard lock(mutex);
    if (reply) return;  // a slot takes at most one reply
    reply = std::move(value);
  }
  ready.notify_all();
}

BrokerConnection::~BrokerConnection() {
  for (int fd : {writer_fd, reader_fd, shutdown_fd})
    if (fd >= 0) ::close(fd);
}

void BrokerConnection::shutdown_socket() const {
  if (shutdown_fd >= 0) ::shutdown(shutdown_fd, SHUT_RDWR);
}

namespace client {

void fail_pending(BrokerConnection& conn, const BrokerClientError& error) {
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> taken;
  {
    std::lock_guard lock(conn.pending_mutex);
    if (!conn.failure) conn.failure = error;
    taken.swap(conn.pending);
  }
  for (auto& [id, slot] : taken) slot->deliver(std::unexpected(error));
}

BrokerClientError decode_error_object(const Json& error) {
  std::optional<std::int32_t> code;
  if (auto it = error.find("code"); it != error.end() && it->is_number()) {
    double value = std::trunc(it->get<double>());
    if (it->is_number_integer()) {
      value = it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                       : static_cast<double>(it->get<std::int64_t>());
    }
    value = std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                       static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    code = static_cast<std::int32_t>(value);
  }
  std::optional<std::string> message;
  if (auto it = error.find("message"); it != error.end() && it->is_string()) message = it->get<std::string>();

  if (code == -32010) {
    BrokerClientError refused = make_error(BrokerFailure::ClientRefused,
                                           "The Vorna auth broker refused this application's code signature. It only "
                                           "serves signed Vorna applications. Do not retry.");
    refused.error_code = -32010;
    return refused;
  }
  std::string text;
  if (message && !message->empty()) text = *message;
  else if (code) text = "The Vorna auth broker returned error " + std::to_string(*code) + ".";
  else text = "The Vorna auth broker returned error unknown.";
  BrokerClientError result = make_error(BrokerFailure::BrokerError, std::move(text));
  result.error_code = code;
  return result;
}

void handle_response_line(BrokerConnection& conn, std::string_view line) {
  auto parsed = detail::parse(line);
  if (!parsed || !parsed->is_object()) return;
  const Json& response = *parsed;
  auto id_it = response.find("id");
  if (id_it == response.end() || !id_it->is_number()) return;
  std::uint64_t id;
  if (id_it->is_number_unsigned()) {
    id = id_it->get<std::uint64_t>();
  } else if (id_it->is_number_integer()) {
    auto value = id_it->get<std::int64_t>();
    if (value < 0) return;
    id = static_cast<std::uint64_t>(value);
  } else {
    double value = std::trunc(id_it->get<double>());
    if (!(value >= 0) || value >= 18446744073709551616.0) return;
    id = static_cast<std::uint64_t>(value);
  }

  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(conn.pending_mutex);
    auto entry = conn.pending.find(id);
    if (entry == conn.pending.end()) return;
    slot = std::move(entry->second);
    conn.pending.erase(entry);
  }

  if (auto error = response.find("error"); error != response.end() && error->is_object()) {
    slot->deliver(std::unexpected(decode_error_object(*error)));
  } else if (auto result = response.find("result"); result != response.end()) {
    if (result->is_object()) {
      slot->deliver(*result);
    } else {
      slot->deliver(std::unexpected(make_error(
          BrokerFailure::ProtocolError,
          "The Vorna auth broker sent a malformed result: every response in this contract is an object.")));
    }
  } else {
    slot->deliver(std::unexpected(make_error(BrokerFailure::ProtocolError,
                                             "The Vorna auth broker sent a response carrying neither a result nor an "
                                             "error.")));
  }
}

void read_responses(std::shared_ptr<BrokerConnection> conn) {
  pthread_setname_np(pthread_self(), "vorna-auth-brok");
  std::string line;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(conn->reader_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    bool stop = false;
    while (!chunk.empty()) {
      auto newline = chunk.find('\n');
      std::string_view piece = chunk.substr(0, newline);
      if (line.size() + piece.size() > kMaxResponseLine) {
        // A broker that never ends its line would otherwise grow this buffer
        // until the process runs out of memory.
        fail_pending(*conn, make_error(BrokerFailure::ProtocolError,
                                       "The Vorna auth broker sent a response line longer than " +
                                           std::to_string(kMaxResponseLine) + " bytes."));
        conn->shutdown_socket();
        return;
      }
      line.append(piece);
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      if (!foundation::is_valid_utf8(line)) {
        stop = true;
        break;
      }
      std::size_t end = line.size();
      while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
      if (end > 0) handle_response_line(*conn, std::string_view(line).substr(0, end));
      line.clear();
    }
    if (stop) break;
  }
  fail_pending(*conn, make_error(BrokerFailure::Unreachable, kClosedBeforeAnswer));
}

std::expected<Json, BrokerClientError> call_json(BrokerConnection& conn, std::string_view method,
                                                 std::optional<Json> params, std::chrono::milliseconds timeout) {
  std::uint64_t id = ++conn.next_id;
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(conn.pending_mutex);
    if (conn.failure) return std::unexpected(*conn.failure);
    conn.pending.emplace(id, slot);
  }
  auto forget = [&] {
    std::lock_guard lock(conn.pending_mutex);
    conn.pending.erase(id);
  };

  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = std::string(method);
  if (params) request["params"] = std::move(*params);
  std::string text = quarn_store::to_json_text(request) + "\n";

  {
    std::lock_guard lock(conn.writer_mutex);
    std::size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(conn.writer_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        forget();
        return std::unexpected(make_error(BrokerFailure::Unreachable,
                                          "The connection to the Vorna auth broker was lost.", std::strerror(err)));
      }
      sent += static_cast<std::size_t>(n);
    }
  }

  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_for(lock, timeout, [&] { return slot->reply.has_value(); })) {
    lock.unlock();
    forget();
    // A reply that raced the time-out is still honoured.
    std::lock_guard again(slot->mutex);
    if (slot->reply) return std::move(*slot->reply);
    return std::unexpected(make_error(BrokerFailure::Timeout, "The Vorna auth broker did not answer " +
                                                                  std::string(method) + " within " +
                                                                  std::to_string(timeout.count()) + " ms."));
  }
  return std::move(*slot->reply);
}

}  // namespace client
}  // namespace quarn_auth_broker_client
