#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn_launch/seam.hpp"
#include "quarn_launch/spawn.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_launch::testing {

namespace fs = std::filesystem;

// A stand-in editor: records its arguments (NUL-separated), environment and
// working folder beside FAKE_EDITOR_RECORD, then exits with FAKE_EDITOR_EXIT
// or, with FAKE_EDITOR_STAY set, stays up until it is killed.
inline constexpr const char* kFakeEditor = R"(#!/bin/sh
rec="$FAKE_EDITOR_RECORD"
for a in "$@"; do printf '%s\0' "$a"; done > "$rec.args"
env > "$rec.env"
pwd > "$rec.cwd"
echo $$ > "$rec.pid"
touch "$rec.done"
if [ -n "$FAKE_EDITOR_STAY" ]; then exec sleep 60; fi
exit "${FAKE_EDITOR_EXIT:-0}"
)";

// Every test runs as its own process, so the environment, the slots and the
// launch counters start fresh for each.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
    ::setenv("TMPDIR", (temp / "tmp").c_str(), 1);
    ::setenv("FAKE_EDITOR_RECORD", record().c_str(), 1);
    ::unsetenv("FAKE_EDITOR_STAY");
    ::unsetenv("FAKE_EDITOR_EXIT");
    for (const char* folder : {"home", "config", "run", "tmp"}) fs::create_directories(temp / folder);
    ::chmod((temp / "run").c_str(), 0700);
    // Watcher threads may log after the test's objects are gone: the lines
    // go to a store that is never destroyed.
    seam::install({.launch_log = [store = log_store()](std::string_view level, std::string_view message) {
      std::lock_guard lock(store->mutex);
      store->lines.push_back(std::string(level) + " " + std::string(message));
    }});
  }

  void TearDown() override {
    // An editor that stays up is ended here.
    std::ifstream pid_file(record().string() + ".pid");
    int pid = 0;
    if (stays_up_ && (pid_file >> pid) && pid > 0) ::kill(pid, SIGKILL);
    // Let the watchers of this test's editors finish before the next test's
    // process state is judged.
    for (int i = 0; i < 2000 && running_editor_count() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  struct LogStore {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static LogStore* log_store() {
    static LogStore* store = new LogStore;
    return store;
  }

  fs::path record() const { return temp / "editor-record"; }
  fs::path config_dir() const { return temp / "config" / "vornaquarn"; }

  // An editor folder with its executable, the stand-in by default.
  fs::path make_editor(const std::string& name, const char* script = kFakeEditor) {
    const fs::path executable = temp / "editors" / name / "Editor" / "Vorna";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << script;
    fs::permissions(executable, fs::perms::owner_all);
    return executable;
  }

  fs::path make_project(const std::string& name, const std::string& version = "2022.3.5f1") {
    const fs::path folder = temp / "home" / "projects" / name;
    fs::create_directories(folder / "Assets");
    fs::create_directories(folder / "ProjectSettings");
    std::ofstream(folder / "ProjectSettings" / "ProjectVersion.txt") << "m_EditorVersion: " << version << "\n";
    return folder;
  }

  void register_project(const fs::path& folder, const quarn_store::Json& data) {
    auto connection = quarn_project_registry::open_registry(config_dir());
    ASSERT_TRUE(connection) << connection.error().text();
    const quarn_project_registry::SqlValue row[] = {folder.string(), quarn_store::to_json_text(data),
                                                    std::int64_t{1}};
    ASSERT_TRUE(quarn_project_registry::execute(
        *connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)", row));
  }

  quarn_store::Json registry_data(const fs::path& folder) {
    auto connection = quarn_project_registry::open_registry(config_dir());
    EXPECT_TRUE(connection);
    const quarn_project_registry::SqlValue key[] = {folder.string()};
    auto rows = quarn_project_registry::query(*connection, "SELECT data FROM projects WHERE path = ?1", key);
    EXPECT_TRUE(rows && rows->size() == 1);
    if (!rows || rows->empty()) return {};
    return *quarn_store::parse_json(std::get<std::string>(rows->front().front()));
  }

  // Waits (generously) until the stand-in has written its record.
  bool editor_ran(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(record().string() + ".done")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::vector<std::string> recorded_args() const {
    const std::string text = foundation_testing::read_file(record().string() + ".args");
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(log_store()->mutex);
    return log_store()->lines;
  }

  // Waits until a log line starts with `prefix`; the lines so far.
  std::vector<std::string> wait_for_log(const std::string& prefix,
                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto lines = logs();
      for (const auto& line : lines) {
        if (line.starts_with(prefix)) return lines;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no log line starting with " << prefix;
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void stay_up() {
    ::setenv("FAKE_EDITOR_STAY", "1", 1);
    stays_up_ = true;
  }

  foundation_testing::TempDir temp;
  bool stays_up_ = false;
};

}  // namespace quarn_launch::testing
