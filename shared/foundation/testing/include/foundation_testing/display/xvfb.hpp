#pragma once

// A private X server per test. Each server picks a free display itself
// (-displayfd), listens on no TCP port, and lives in its own process group;
// it is stopped with that group when the object goes, and the kernel kills it
// when the test process dies first, so an aborted test leaves no server
// behind.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"

namespace foundation_testing::display {

// A program started beside the test in its own process group. It is killed
// with its group when this object goes or when the test process dies.
class SpawnedProcess {
 public:
  SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 int inherited_fd = -1);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Kills the group and reaps the process.
  void stop();

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

struct XvfbOptions {
  int width = 1024;
  int height = 768;
  int depth = 24;
  // Passed to the server as they stand, after the kit's own arguments.
  std::vector<std::string> extra_arguments;
  std::chrono::milliseconds start_deadline{std::chrono::seconds(20)};
};

class XvfbServer {
 public:
  // Starts the server and waits until it accepts connections. Throws
  // std::runtime_error when it does not come up in time.
  explicit XvfbServer(XvfbOptions options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  int pid() const { return process_->pid(); }
  // This process's environment with DISPLAY pointing at the server, for
  // child processes.
  std::vector<std::string> environment() const;
  void stop();

 private:
  std::string display_;
  std::unique_ptr<SpawnedProcess> process_;
};

// A fixture that gives each test its own server in `xvfb()`.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Override to start the server with other options.
  virtual XvfbOptions xvfb_options() const { return {}; }
  XvfbServer& xvfb() { return *xvfb_; }

 private:
  std::unique_ptr<XvfbServer> xvfb_;
};

// Starts openbox on the server and waits until it announces itself on the
// root window (_NET_SUPPORTING_WM_CHECK). Throws std::runtime_error on a
// time-out.
std::unique_ptr<SpawnedProcess> start_openbox(const XvfbServer& server,
                                              std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The X tools, run against the server with a deadline.
ChildResult xdotool(const XvfbServer& server, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
ChildResult xprop(const XvfbServer& server, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));
ChildResult setxkbmap(const XvfbServer& server, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace foundation_testing::display
