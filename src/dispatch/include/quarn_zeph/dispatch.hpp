#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zeph_scheduler/channel.hpp"

namespace quarn_zeph::dispatch {

// A request any thread hands to the main thread's dispatch.
struct AppMessage {
  enum class Kind : std::uint8_t {
    ReportABug,  // open the bug report
  };
  Kind kind = Kind::ReportABug;
  bool operator==(const AppMessage&) const = default;
};

using AppMessageSender = zeph_scheduler::channel::Sender<AppMessage>;
using AppMessageReceiver = zeph_scheduler::channel::Receiver<AppMessage>;

// The process's one channel to the main thread, created on first use. Sends
// never wait; they fail (the message is dropped) once the receiver is gone.
const AppMessageSender& app_message_sender();
// The receiving end, handed out once (to the main thread's dispatch); none
// after that. Messages sent before it is taken wait in the channel.
[[nodiscard]] std::optional<AppMessageReceiver> take_app_message_receiver();

// The first step of a forwarded launch on the main thread: the log line
// "second-instance: N args". Links, project paths and pages follow with the window.
void forwarded_launch_step(const std::vector<std::string>& arguments);

}  // namespace quarn_zeph::dispatch
