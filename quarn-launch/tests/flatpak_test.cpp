#include "quarn_launch/flatpak.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_launch/seam.hpp"

namespace quarn_launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FlatpakSpawnPlan, ArgumentListsAndEnvironmentBlock) {
  const auto host = build_flatpak_spawn_plan(EditorRuntime::Host, "/opt/Editor/Vorna", {"-projectPath", "/p q"},
                                             "/work", {{"GONE", std::nullopt}, {"HTTP_PROXY", "http://p:3128"}});
  EXPECT_EQ(host.arguments, (std::vector<std::string>{"--host", "--unset-env=NODE_OPTIONS", "--unset-env=GONE",
                                                      "--env-fd=3", "--directory=/work", "--", "/opt/Editor/Vorna",
                                                      "-projectPath", "/p q"}));
  EXPECT_EQ(host.environment_block, std::string("HTTP_PROXY=http://p:3128\0", 25));

  const auto sandbox = build_flatpak_spawn_plan(EditorRuntime::Sandbox, "/opt/Editor/Vorna", {"-a", "-b"},
                                                std::nullopt, {});
  EXPECT_EQ(sandbox.arguments,
            (std::vector<std::string>{"--unset-env=NODE_OPTIONS", "--", "/app/libexec/vornaquarn/sandboxed-editor",
                                      "/opt/Editor/Vorna", "-a", "-b"}));
  EXPECT_EQ(sandbox.environment_block, "");

  // Two values, in the order of the changes.
  const auto two = build_flatpak_spawn_plan(EditorRuntime::Host, "/e", {}, std::nullopt,
                                            {{"A", "1"}, {"B", ""}, {"C", std::nullopt}});
  EXPECT_EQ(two.arguments, (std::vector<std::string>{"--host", "--unset-env=NODE_OPTIONS", "--unset-env=C",
                                                     "--env-fd=3", "--", "/e"}));
  EXPECT_EQ(two.environment_block, std::string("A=1\0B=\0", 7));
}

std::mutex log_mutex;
std::vector<std::string> log_lines;

// A sandbox seen through a stand-in information file, and a stand-in
// `flatpak-spawn` first on PATH that counts its runs and answers as told.
class FlatpakProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn_proc::set_flatpak_info_path(temp / "flatpak-info");
    (void)temp.write_file("flatpak-info", "[Application]\nname=com.vorna.VornaQuarn\n");
    ::setenv("PATH", ((temp / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    ::unsetenv("VORNA_QUARN_FLATPAK_EDITOR_RUNTIME");
    seam::install({.launch_log = [](std::string_view level, std::string_view message) {
      std::lock_guard lock(log_mutex);
      log_lines.push_back(std::string(level) + " " + std::string(message));
    }});
  }
  void fake_spawn(const std::string& body) {
    const fs::path script = temp.write_file(
        "bin/flatpak-spawn", "#!/bin/sh\necho \"$@\" >> \"" + (temp / "runs").string() + "\"\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  int runs() const {
    const std::string text = fs::exists(temp / "runs") ? foundation_testing::read_file(temp / "runs") : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::vector<std::string> logged() const {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }
  foundation_testing::TempDir temp;
};

TEST_F(FlatpakProbe, UnresolvedLibraryMeansSandboxAndTheAnswerIsKept) {
  fake_spawn("echo '\tlibc.so.6 => /lib/libc.so.6'; echo '\tlibfoo.so.1 => not found'");
  const auto plan = flatpak_spawn_plan("/opt/E/Vorna", {"-x"}, std::nullopt, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->arguments[2], "/app/libexec/vornaquarn/sandboxed-editor");
  EXPECT_EQ(foundation_testing::read_file(temp / "runs"), "--host ldd -- /opt/E/Vorna\n");
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "info flatpak: /opt/E/Vorna runs in a new sandbox (the host cannot load it)"}));

  // The second launch of the same editor neither probes nor logs.
  EXPECT_EQ(editor_runtime("/opt/E/Vorna"), EditorRuntime::Sandbox);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(FlatpakProbe, ResolvedLibrariesMeanHost) {
  fake_spawn("echo 'libc.so.6 => /lib/libc.so.6'");
  const auto plan = flatpak_spawn_plan("/opt/E/Vorna", {}, "/w", {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->arguments.front(), "--host");
  EXPECT_EQ(logged(), (std::vector<std::string>{"info flatpak: /opt/E/Vorna runs on the host"}));
}

TEST_F(FlatpakProbe, FailingProbesMeanSandbox) {
  fake_spawn("exit 1");
  EXPECT_EQ(editor_runtime("/not/dynamic"), EditorRuntime::Sandbox);
  fake_spawn("sleep 5");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(editor_runtime("/slow", std::chrono::steady_clock::now() + 300ms), EditorRuntime::Sandbox);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  fs::remove(temp / "bin/flatpak-spawn");
  EXPECT_EQ(editor_runtime("/no/spawner"), EditorRuntime::Sandbox);
  // Cached like any answer: a working spawner later changes nothing.
  fake_spawn("echo fine");
  EXPECT_EQ(editor_runtime("/no/spawner"), EditorRuntime::Sandbox);
}

TEST_F(FlatpakProbe, EnvironmentOverrideSkipsTheProbe) {
  fake_spawn("echo 'libx => not found'");
  ::setenv("VORNA_QUARN_FLATPAK_EDITOR_RUNTIME", " host\t", 1);
  EXPECT_EQ(editor_runtime("/e"), EditorRuntime::Host);
  ::setenv("VORNA_QUARN_FLATPAK_EDITOR_RUNTIME", "sandbox", 1);
  EXPECT_EQ(editor_runtime("/e"), EditorRuntime::Sandbox);
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(logged().empty());
  ::setenv("VORNA_QUARN_FLATPAK_EDITOR_RUNTIME", "Host", 1);
  EXPECT_EQ(editor_runtime("/e"), EditorRuntime::Sandbox);
  EXPECT_EQ(runs(), 1);
}

TEST_F(FlatpakProbe, OutsideASandboxThereIsNoPlan) {
  fs::remove(temp / "flatpak-info");
  EXPECT_FALSE(quarn_proc::is_flatpak());
  EXPECT_FALSE(flatpak_spawn_plan("/e", {}, std::nullopt, {}).has_value());
  (void)temp.write_file("flatpak-info", "");
  EXPECT_TRUE(quarn_proc::is_flatpak());
}

}  // namespace
}  // namespace quarn_launch
