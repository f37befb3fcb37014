#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

// Runs the stand-in broker script as a real child process on a socket in
// the given folder; stops it when dropped.
namespace quarn_testing {

class StandInBroker {
 public:
  StandInBroker(const std::filesystem::path& dir, const std::string& scenario_json)
      : socket_(dir / "broker.sock"), log_(dir / "broker.log") {
    std::filesystem::path scenario = dir / "scenario.json";
    std::string text = scenario_json;
    // The log path goes into the scenario itself.
    auto brace = text.find('{');
    text.insert(brace + 1, "\"log\": \"" + log_.string() + "\"" + (text.find(':') == std::string::npos ? "" : ","));
    std::ofstream(scenario) << text;
    // The system interpreter, not a user shim: shims start slowly on a loaded machine.
    std::vector<std::string> args = {"/usr/bin/python3", QUARN_STAND_IN_BROKER, socket_.string(), scenario.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(socket_.string() + ".ready") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(socket_.string() + ".ready")) << "the stand-in broker did not start";
  }
  ~StandInBroker() { stop(); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid() const { return pid_; }
  std::string socket() const { return socket_.string(); }

  // How many connections have ended; every request line of an ended
  // connection is in requests() by then.
  std::size_t ended_connections() const {
    std::ifstream in(log_.string() + ".ended");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  // Every request line the broker received, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path socket_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace quarn_testing
