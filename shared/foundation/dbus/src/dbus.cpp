#include "foundation/dbus.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>

namespace foundation::dbus {

class Connection {
 public:
  explicit Connection(std::unique_ptr<sdbus::IConnection> bus) : bus_(std::move(bus)) {}
  sdbus::IConnection& bus() { return *bus_; }

 private:
  std::unique_ptr<sdbus::IConnection> bus_;
};

namespace {

DbusError error_of(DbusErrorKind kind, const sdbus::Error& error) { return {kind, error.getName(), error.getMessage()}; }

sdbus::Variant to_variant(const Value& value) {
  return std::visit([](const auto& v) { return sdbus::Variant(v); }, value);
}

std::optional<Value> basic_value(const sdbus::Variant& variant) {
  if (variant.containsValueOfType<std::string>()) return variant.get<std::string>();
  if (variant.containsValueOfType<bool>()) return variant.get<bool>();
  if (variant.containsValueOfType<std::int32_t>()) return variant.get<std::int32_t>();
  if (variant.containsValueOfType<std::int64_t>()) return variant.get<std::int64_t>();
  if (variant.containsValueOfType<std::uint32_t>()) return variant.get<std::uint32_t>();
  if (variant.containsValueOfType<std::uint64_t>()) return variant.get<std::uint64_t>();
  if (variant.containsValueOfType<double>()) return variant.get<double>();
  return std::nullopt;
}

struct SharedBuses {
  std::mutex mutex;
  ConnectionHandle session;
  ConnectionHandle system;
  ConnectionHandle& of(Bus bus) { return bus == Bus::Session ? session : system; }
};

SharedBuses& shared_buses() {
  static SharedBuses& buses = *new SharedBuses;
  return buses;
}

class ReceivedSignal final : public SignalMessage {
 public:
  explicit ReceivedSignal(sdbus::Message& message) : message_(message) {}
  std::optional<bool> read_bool() override {
    try {
      std::string type, contents;
      message_.peekType(type, contents);
      if (type != "b") return std::nullopt;
      bool value = false;
      message_ >> value;
      return value;
    } catch (const sdbus::Error&) {
      return std::nullopt;
    }
  }

 private:
  sdbus::Message& message_;
};

}  // namespace

std::string DbusError::text() const { return name.empty() ? message : name + ": " + message; }

std::expected<ConnectionHandle, DbusError> open(Bus bus) {
  try {
    auto connection = bus == Bus::Session ? sdbus::createSessionBusConnection() : sdbus::createSystemBusConnection();
    return std::make_shared<Connection>(std::move(connection));
  } catch (const sdbus::Error& error) {
    return std::unexpected(error_of(DbusErrorKind::Connect, error));
  }
}

std::expected<ConnectionHandle, DbusError> shared(Bus bus) {
  SharedBuses& buses = shared_buses();
  std::lock_guard lock(buses.mutex);
  ConnectionHandle& slot = buses.of(bus);
  if (slot) return slot;
  auto opened = open(bus);
  if (opened) slot = *opened;
  return opened;
}

void forget_shared(Bus bus, const ConnectionHandle& connection) {
  SharedBuses& buses = shared_buses();
  std::lock_guard lock(buses.mutex);
  if (buses.of(bus) == connection) buses.of(bus).reset();
}

std::expected<void, DbusError> emit_signal(Connection& connection, const std::string& path,
                                           const std::string& interface, const std::string& member,
                                           const std::vector<Argument>& arguments) {
  try {
    auto object = sdbus::createObject(connection.bus(), path);
    auto signal = object->createSignal(interface, member);
    for (const Argument& argument : arguments) {
      if (const auto* flag = std::get_if<bool>(&argument)) {
        signal << *flag;
      } else if (const auto* text = std::get_if<std::string>(&argument)) {
        signal << *text;
      } else {
        std::map<std::string, sdbus::Variant> dict;
        for (const auto& [key, value] : std::get<Dict>(argument)) dict.insert_or_assign(key, to_variant(value));
        signal << dict;
      }
    }
    object->emitSignal(signal);
    return {};
  } catch (const sdbus::Error& error) {
    return std::unexpected(error_of(DbusErrorKind::Emit, error));
  }
}

std::expected<Value, DbusError> call(Connection& connection, const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& method,
                                     const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
  try {
    auto proxy = sdbus::createProxy(connection.bus(), destination, path);
    auto message = proxy->createMethodCall(interface, method);
    for (const std::string& argument : arguments) message << argument;
    auto reply = proxy->callMethod(message, static_cast<std::uint64_t>(
                                                std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
    std::string type, contents;
    reply.peekType(type, contents);
    sdbus::Variant variant;
    if (type == "v") {
      reply >> variant;
    } else if (type == "s") {
      std::string text;
      reply >> text;
      return text;
    } else {
      return std::unexpected(DbusError{DbusErrorKind::Call, {}, "the reply is of type \"" + type + "\""});
    }
    while (variant.containsValueOfType<sdbus::Variant>()) variant = variant.get<sdbus::Variant>();
    if (auto value = basic_value(variant)) return *value;
    return std::unexpected(DbusError{DbusErrorKind::Call, {}, "the reply holds a \"" + variant.peekValueType() + "\""});
  } catch (const sdbus::Error& error) {
    return std::unexpected(error_of(DbusErrorKind::Call, error));
  }
}

std::expected<void, DbusError> request_name(Connection& connection, const std::string& name) {
  try {
    connection.bus().requestName(name);
    return {};
  } catch (const sdbus::Error& error) {
    return std::unexpected(error_of(DbusErrorKind::Name, error));
  }
}

Subscription::Subscription() = default;
Subscription::Subscription(Subscription&&) noexcept = default;
Subscription& Subscription::operator=(Subscription&&) noexcept = default;
Subscription::~Subscription() = default;

std::expected<Subscription, DbusError> subscribe(Connection& connection, const std::string& sender,
                                                 const std::string& path, const std::string& interface,
                                                 const std::string& member, SignalHandler handler) {
  const std::string rule = "type='signal',sender='" + sender + "',path='" + path + "',interface='" + interface +
                           "',member='" + member + "'";
  try {
    sdbus::Slot slot = connection.bus().addMatch(rule, [handler = std::move(handler)](sdbus::Message& message) {
      ReceivedSignal received(message);
      handler(received);
    });
    Subscription subscription;
    subscription.slot_ = std::shared_ptr<void>(std::move(slot));
    return subscription;
  } catch (const sdbus::Error& error) {
    return std::unexpected(error_of(DbusErrorKind::Subscribe, error));
  }
}

DbusError run_until_closed(Connection& connection) {
  try {
    connection.bus().enterEventLoop();
    return {DbusErrorKind::Connect, {}, "the connection's loop was left"};
  } catch (const sdbus::Error& error) {
    return error_of(DbusErrorKind::Connect, error);
  }
}

}  // namespace foundation::dbus
