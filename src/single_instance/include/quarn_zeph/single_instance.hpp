#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_zeph/argv_gate.hpp"
#include "zeph_scheduler/channel.hpp"

// One instance per user: the first launch holds three symbolic links in the
// configuration directory and listens on a socket in a private temporary
// folder; a later launch hands its arguments over and ends.
namespace quarn_zeph::single_instance {

using ArgList = std::vector<std::string>;
using ForwardedArgsReceiver = zeph_scheduler::channel::Receiver<ArgList>;
using ForwardedArgsSender = zeph_scheduler::channel::Sender<ArgList>;

struct SingleInstanceOutcome {
  enum class Kind : std::uint8_t { Primary, Secondary };
  Kind kind = Kind::Primary;
  // Primary only. A primary without a lock gets a receiver whose sender is
  // already gone.
  ForwardedArgsReceiver forwarded_args;
};

enum class LockState : std::uint8_t { Untaken, Held, Released };

// Limits, with the defaults the program runs with; tests shorten them.
struct Timing {
  std::chrono::milliseconds own_pid_retry{500};
  std::chrono::milliseconds retry_pause{50};
  std::chrono::milliseconds frame_deadline{5000};
  // The secondary's wait for "ACK": without a bound, a primary that accepted
  // the connection and hangs would hang every later launch.
  std::chrono::milliseconds ack_deadline{5000};
};

SingleInstanceOutcome acquire(const Timing& timing = {});

// Sends `arguments` (this process's arguments when empty) to the primary
// whose links are in `config_dir`; true when it answered "ACK".
bool forward_to_primary(const std::filesystem::path& config_dir, const ArgList& arguments = {},
                        std::chrono::milliseconds ack_deadline = Timing{}.ack_deadline);

void serve_forwarded_args(int listener, uid_t accepted_uid, ForwardedArgsSender sender,
                          std::chrono::milliseconds frame_deadline);

struct FrameError {
  enum class Kind : std::uint8_t { TimedOut, InvalidData, Os };
  Kind kind;
  std::string detail;
};
std::expected<std::string, FrameError> read_frame(int socket, std::chrono::microseconds limit, std::size_t max_size);

ArgList parse_forwarded_args(std::string_view frame);
std::string encode_forwarded_args(const ArgList& arguments);
std::string host_name();
std::string make_cookie();

// Removes the links this process holds (and its private socket folder) and
// makes every later acquisition a primary without a lock.
void release();
LockState lock_state();

inline constexpr std::string_view kLockLink = "SingletonLock";
inline constexpr std::string_view kSocketLink = "SingletonSocket";
inline constexpr std::string_view kCookieLink = "SingletonCookie";

}  // namespace quarn_zeph::single_instance
