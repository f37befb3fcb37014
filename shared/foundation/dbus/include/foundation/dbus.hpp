#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The program's one D-Bus layer. It knows the two buses, signals and method
// calls, and nothing of what the messages mean; the library behind it is
// reached only from this layer's source. Every call blocks its thread.
namespace foundation::dbus {

enum class Bus : std::uint8_t { Session, System };

enum class DbusErrorKind : std::uint8_t { Connect, Call, Emit, Subscribe, Name };

struct DbusError {
  DbusErrorKind kind = DbusErrorKind::Call;
  std::string name;     // the D-Bus error name, when the bus gave one
  std::string message;  // what went wrong, in English
  // "<name>: <message>", or the message alone.
  [[nodiscard]] std::string text() const;
};

// A basic value as a variant carries it.
using Value = std::variant<bool, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, double, std::string>;
// A string-to-variant dictionary (a{sv}), in the order given.
using Dict = std::vector<std::pair<std::string, Value>>;
// One argument of a message this layer sends.
using Argument = std::variant<bool, std::string, Dict>;

class Connection;
using ConnectionHandle = std::shared_ptr<Connection>;

// A new connection to the bus (DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS are honoured).
[[nodiscard]] std::expected<ConnectionHandle, DbusError> open(Bus bus);

// The process's one connection to the bus, opened on first use; after
// `forget_shared` the next use opens a new one.
[[nodiscard]] std::expected<ConnectionHandle, DbusError> shared(Bus bus);
// Drops the shared connection when it is still `connection` (a caller whose
// message failed on it), so that the next user connects afresh.
void forget_shared(Bus bus, const ConnectionHandle& connection);

// Broadcasts a signal (no destination).
[[nodiscard]] std::expected<void, DbusError> emit_signal(Connection& connection, const std::string& path,
                                                         const std::string& interface, const std::string& member,
                                                         const std::vector<Argument>& arguments);

// Calls a method with string arguments and gives the reply's first value with
// every variant around it unwrapped; a reply of another shape is an error.
[[nodiscard]] std::expected<Value, DbusError> call(Connection& connection, const std::string& destination,
                                                   const std::string& path, const std::string& interface,
                                                   const std::string& method, const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds timeout);

// Takes a well-known name on the bus (no queueing: fails when owned).
[[nodiscard]] std::expected<void, DbusError> request_name(Connection& connection, const std::string& name);

// A received signal, read in order.
class SignalMessage {
 public:
  virtual ~SignalMessage() = default;
  // The next argument when it is a boolean; none otherwise.
  [[nodiscard]] virtual std::optional<bool> read_bool() = 0;
};
using SignalHandler = std::function<void(SignalMessage& message)>;

// Keeps a signal subscription alive; dropping it ends the subscription.
class Subscription {
 public:
  Subscription();
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

 private:
  friend std::expected<Subscription, DbusError> subscribe(Connection&, const std::string&, const std::string&,
                                                          const std::string&, const std::string&, SignalHandler);
  std::shared_ptr<void> slot_;
};

// Signals from `sender` (a well-known name: only its owner's signals count)
// on the object and interface named. The handler runs on the thread that
// runs the connection's loop.
[[nodiscard]] std::expected<Subscription, DbusError> subscribe(Connection& connection, const std::string& sender,
                                                               const std::string& path, const std::string& interface,
                                                               const std::string& member, SignalHandler handler);

// Dispatches the connection's messages on the calling thread until the bus
// connection ends; gives the reason it ended.
DbusError run_until_closed(Connection& connection);

}  // namespace foundation::dbus
