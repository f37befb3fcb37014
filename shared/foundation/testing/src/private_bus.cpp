#include "foundation_testing/private_bus.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <thread>

namespace foundation_testing {
namespace {

// The socket exists from the daemon's bind on; it takes connections only
// once the daemon listens.
bool accepts_connections(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

PrivateBus::PrivateBus() {
  const std::string socket = (dir_.path() / "bus").string();
  address_ = "unix:path=" + socket;
  daemon_ = std::make_unique<BackgroundChild>(
      ChildOptions{{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!accepts_connections(socket) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!accepts_connections(socket)) ADD_FAILURE() << "dbus-daemon did not open " << socket;
}

PrivateBus::~PrivateBus() {
  daemon_->signal(SIGTERM);
  (void)daemon_->wait(std::chrono::seconds(5));
}

}  // namespace foundation_testing
