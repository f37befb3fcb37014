#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation_testing/display/xvfb.hpp"

extern char** environ;

namespace foundation_testing::display {

namespace {

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) result.emplace_back(*entry);
  }
  if (!display.empty()) result.push_back("DISPLAY=" + display);
  return result;
}

// Reads the display number the server writes once it accepts connections.
std::string read_display(int fd, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return {};
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) {
      text.resize(text.find('\n'));
      return text;
    }
  }
}

}  // namespace

XvfbServer::XvfbServer(XvfbOptions options) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"Xvfb",
                                   "-displayfd",
                                   std::to_string(fds[1]),
                                   "-nolisten",
                                   "tcp",
                                   "-screen",
                                   "0",
                                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                       std::to_string(options.depth)};
  argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  try {
    process_ = std::make_unique<SpawnedProcess>(argv, environment_with_display(""), fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  const std::string number = read_display(fds[0], options.start_deadline);
  close(fds[0]);
  if (number.empty()) {
    process_->stop();
    throw std::runtime_error("Xvfb did not report a display within " + std::to_string(options.start_deadline.count()) +
                             " ms");
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (process_) process_->stop();
}

std::vector<std::string> XvfbServer::environment() const { return environment_with_display(display_); }

void XvfbTest::SetUp() { xvfb_ = std::make_unique<XvfbServer>(xvfb_options()); }

void XvfbTest::TearDown() { xvfb_.reset(); }

namespace {
ChildResult run_tool(const char* tool, const XvfbServer& server, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds deadline) {
  ChildOptions options;
  options.argv = {tool};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = server.environment();
  options.deadline = deadline;
  return run_child(options);
}
}  // namespace

ChildResult xdotool(const XvfbServer& server, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline) {
  return run_tool("xdotool", server, arguments, deadline);
}

ChildResult xprop(const XvfbServer& server, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds deadline) {
  return run_tool("xprop", server, arguments, deadline);
}

ChildResult setxkbmap(const XvfbServer& server, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds deadline) {
  return run_tool("setxkbmap", server, arguments, deadline);
}

}  // namespace foundation_testing::display
