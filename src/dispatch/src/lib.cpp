#include "quarn_zeph/dispatch.hpp"
#include "quarn_zeph/logging.hpp"

#include <mutex>

namespace quarn_zeph::dispatch {
namespace {

struct AppChannel {
  AppMessageSender sender;
  std::mutex mutex;
  std::optional<AppMessageReceiver> receiver;
  AppChannel() {
    auto [tx, rx] = zeph_scheduler::channel::unbounded<AppMessage>();
    sender = std::move(tx);
    receiver.emplace(std::move(rx));
  }
};

AppChannel& app_channel() {
  static AppChannel& channel = *new AppChannel;
  return channel;
}

}  // namespace

const AppMessageSender& app_message_sender() { return app_channel().sender; }

std::optional<AppMessageReceiver> take_app_message_receiver() {
  AppChannel& channel = app_channel();
  std::lock_guard lock(channel.mutex);
  std::optional<AppMessageReceiver> taken = std::move(channel.receiver);
  channel.receiver.reset();
  return taken;
}

// Every record of the module carries the module's target, "dispatch".
void log_dispatch(std::string_view level, std::string_view message) { logging::log(level, message); }

void forwarded_launch_step(const std::vector<std::string>& arguments) {
  log_dispatch("info", "second-instance: " + std::to_string(arguments.size()) + " args");
}

}  // namespace quarn_zeph::dispatch
