#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

// A configuration directory of its own (XDG_CONFIG_HOME points into the
// test's folder; every case runs in a fresh process), project folders made
// on disk, the sqlite3 program as the other user of quarn.db, and a log
// sink that collects the component's lines.
namespace project_testing {

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void collect(const foundation::log::Record& record) {
  log_lines().push_back(std::string(record.target) + "|" + std::string(record.message));
}

inline bool logged(std::string_view fragment) {
  for (const auto& line : log_lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

class ProjectTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (temp / "xdg").c_str(), 1);
    ::setenv("HOME", (temp / "home").c_str(), 1);
    log_lines().clear();
    foundation::log::set_sink(&collect);
    foundation::log::set_max_level(foundation::log::Level::Trace);
  }
  void TearDown() override { foundation::log::set_sink(nullptr); }

  std::filesystem::path config() const { return temp / "xdg" / "vornaquarn"; }
  std::filesystem::path db() const { return config() / "quarn.db"; }

  std::string sql(const std::string& statement) const {
    std::filesystem::create_directories(config());
    auto result = foundation_testing::run_child({.argv = {"sqlite3", db().string(), statement}});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    return result.out;
  }
  // A registry with the schema and the import marker, as a writer open leaves it.
  void make_registry() const {
    sql("PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS projects (path TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL);"
        "INSERT OR REPLACE INTO meta VALUES ('projects_json_migrated', '1');");
  }
  void put_row(const std::string& path, const std::string& data, long long updated_at = 1) const {
    auto quote = [](const std::string& s) {
      std::string out = "'";
      for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    sql("INSERT OR REPLACE INTO projects VALUES (" + quote(path) + ", " + quote(data) + ", " +
        std::to_string(updated_at) + ");");
  }
  std::string row_data(const std::string& path) const {
    auto out = sql("SELECT data FROM projects WHERE path = '" + path + "';");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // A project folder with Assets and a version file.
  std::filesystem::path make_project(const std::string& relative,
                                     const std::string& version_text = "m_EditorVersion: 2022.3.5f1\n"
                                                                       "m_EditorVersionWithRevision: 2022.3.5f1 (abc123)\n") const {
    const auto folder = temp / relative;
    std::filesystem::create_directories(folder / "Assets");
    temp.write_file(relative + "/ProjectSettings/ProjectVersion.txt", version_text);
    return folder;
  }
};

// The editor stand-in: a separate process that holds a flock on the
// project's lock file until it is told to stop.
struct EditorStandIn {
  foundation_testing::HeldProcess process;
  explicit EditorStandIn(const std::filesystem::path& project)
      : process({"flock", "-x", prepare(project), "-c", "echo locked; cat >/dev/null"}) {}
  static std::string prepare(const std::filesystem::path& project) {
    std::filesystem::create_directories(project / "Temp");
    return (project / "Temp" / "VornaLockfile").string();
  }
  bool holding() { return process.wait_for("locked"); }
};

}  // namespace project_testing
