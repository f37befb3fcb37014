#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "quarn_proc/command.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_net::testing_support {

inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// tinyproxy on a loopback port, optionally asking for Basic credentials.
class TinyProxy {
 public:
  explicit TinyProxy(std::optional<std::pair<std::string, std::string>> basic = std::nullopt) {
    if (access("/usr/bin/tinyproxy", X_OK) != 0) throw std::runtime_error("tinyproxy is not installed");
    port_ = free_port();
    const auto config = folder_ / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 100\nLogLevel Info\n"
                          << "LogFile \"" << (folder_ / "tinyproxy.log").string() << "\"\n"
                          << (basic ? "BasicAuth " + basic->first + " " + basic->second + "\n" : "");
    quarn_proc::Command command("tinyproxy");
    quarn_proc::prepare_child_command(command);
    command.args({"-d", "-c", config.string()}).standard_output(quarn_proc::Stdio::Null).standard_error(quarn_proc::Stdio::Null);
    auto child = command.spawn();
    if (!child) throw std::runtime_error("tinyproxy did not start: " + child.error().message);
    pid_ = child->pid;
    for (int i = 0; i < 200 && !port_open(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TinyProxy() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the proxy logged so far (each request it served among it).
  std::string log() const {
    std::ifstream in(folder_ / "tinyproxy.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  foundation_testing::TempDir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

inline std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace quarn_net::testing_support
