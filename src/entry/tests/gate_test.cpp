#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quarn_child.hpp"
#include "quarn_zeph/argv_gate.hpp"

namespace {

using quarn_zeph::Args;

const std::string kProgram = QUARN_BINARY;
const std::string kVersion = "Vorna Quarn 4.0.3 (3f2e5a7)\n";

std::string usage(const std::string& name) {
  return "Usage:\n"
         "  " + name + " [options] [screen]\n"
         "  " + name + " doctor [--json] [--check-network] [--no-auth-check]\n"
         "\n"
         "Options:\n"
         "  -h, --help                      Print this help and exit\n"
         "  -V, --version                   Print the Quarn version and exit\n"
         "      --silent                    Start without opening a window\n"
         "      --projectPath <path>        Open a project the Quarn already knows\n"
         "      --openPage <page>           Open the installs or new-project page\n"
         "      --headless <command>        Run a Quarn command (try --headless help)\n"
         "      --debugMode                 Echo the Quarn's diagnostics to this terminal\n"
         "      --cloudEnvironment <env>    Use the dev, staging or production cloud\n"
         "      --servicesUrlInterval <ms>  Services config refresh interval, in ms\n"
         "\n"
         "doctor prints a diagnostics report and exits.\n"
         "A screen such as installs, templates or settings opens the Quarn there.\n";
}

constexpr int kContinue = -1;

struct GateCase {
  const char* what;
  Args arguments;  // after the program name
  std::string out;
  std::string err;
  int status;  // kContinue: start-up goes on
};

std::vector<GateCase> gate_cases() {
  const std::string u = usage("quarn");
  const std::string long_flag = "--" + std::string(200, 'x');
  return {
      {"help", {"--help"}, u, "", 0},
      {"short help", {"-h"}, u, "", 0},
      {"version", {"--version"}, kVersion, "", 0},
      {"short version", {"-V"}, kVersion, "", 0},
      {"help with a value", {"--help=x"}, u, "", 0},
      {"version before help", {"--version", "--help"}, kVersion, "", 0},
      {"help before an unknown flag", {"--help", "--bogus"}, u, "", 0},
      {"unknown flag before help", {"--bogus", "--help"}, "", "Unknown flag '--bogus'\n\n" + u, 2},
      {"unknown flag with a value", {"--token=secret"}, "", "Unknown flag '--token'\n\n" + u, 2},
      {"control characters are not echoed", {"--a\nb\x1b[31m"}, "", "Unknown flag '--ab[31m'\n\n" + u, 2},
      {"echo is capped at 128 characters", {long_flag}, "", "Unknown flag '" + long_flag.substr(0, 128) + "'\n\n" + u, 2},
      {"project path followed by a flag", {"--projectPath", "-x"}, "", "Unknown flag '-x'\n\n" + u, 2},
      {"project path followed by a folder", {"--projectPath", "/tmp/p", "--version"}, kVersion, "", 0},
      {"doctor with --json", {"doctor", "--json", "--version"}, kVersion, "", 0},
      {"--json alone", {"--json"}, "", "Unknown flag '--json'\n\n" + u, 2},
      {"headless lets everything pass", {"--headless", "doctor", "--bogus"}, "", "", kContinue},
      {"headless after the separator", {"--", "--headless", "e"}, "", "", kContinue},
      {"separator then version", {"--", "--version"}, kVersion, "", 0},
      {"separator then help with a value", {"--", "--help=1"}, u, "", 0},
      {"separator then an unknown flag", {"--", "--bogus"}, "", "", kContinue},
      {"a link ends the scanned range", {"projects", "vornaquarn://login?code=1", "--bogus"}, "", "", kContinue},
      {"mixed-case scheme ends the range", {"VornaQuarn:whatever", "--bogus"}, "", "", kContinue},
      {"screen settings", {"settings"}, "", "", kContinue},
      {"screen Settings", {"Settings"}, "", "Unknown command 'Settings'\n", 2},
      {"screen with a value", {"clock", "12"}, "", "", kContinue},
      {"unknown screen is sanitised", {"nope\x07"}, "", "Unknown command 'nope'\n", 2},
      {"old shell switches", {"--disable-gpu", "-l", "debug", "--inspect", "--no-sandbox"}, "", "", kContinue},
      {"relaunch as second argument", {"--internal-relaunch-after", "--help"}, "", "", 2},
      {"relaunch elsewhere is a rest option", {"--silent", "--internal-relaunch-after", "x"}, "", "", kContinue},
      {"psn argument", {"-psn_0_12345"}, "", "", kContinue},
  };
}

// Runs the program with standard output and standard error on a pipe whose
// reader is gone already; answers its exit status, or minus the signal that
// ended it.
int run_with_reader_gone(const QuarnHome& home, const Args& arguments) {
  std::vector<std::string> argv_text = {QUARN_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> env_text = home.environment();
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int ends[2];
  if (::pipe(ends) != 0) return -1000;
  ::close(ends[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Args with_program(const std::string& program, const Args& rest) {
  Args all = {program};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace

TEST(Gate, AnswersEachArgumentListExactly) {
  for (const GateCase& c : gate_cases()) {
    const auto outcome = quarn_zeph::main::evaluate_cli(with_program(kProgram, c.arguments));
    EXPECT_EQ(outcome.out, c.out) << c.what;
    EXPECT_EQ(outcome.err, c.err) << c.what;
    EXPECT_EQ(outcome.result.exit_status.value_or(kContinue), c.status) << c.what;
  }
}

TEST(Gate, TheProgramWritesTheSameTextsAndStatuses) {
  QuarnHome home;
  for (const GateCase& c : gate_cases()) {
    if (c.status == kContinue) continue;  // those start the program for real
    const auto result = home.run(c.arguments);
    EXPECT_TRUE(result.exited_with(c.status)) << c.what << ": exit " << result.exit_code;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(home.config_dir())) << "the gate never touches the configuration";
}

TEST(Gate, AReaderThatWentAwayChangesNoStatus) {
  QuarnHome home;
  struct Case { Args arguments; int status; };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--bogus"}, 2},
      {{"Settings"}, 2},
      {{"--headless", "help"}, 0},
      {{"--headless", "nope"}, 1},
      {{"doctor"}, 1},
      {{"--headless", "doctor"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(run_with_reader_gone(home, c.arguments), c.status) << c.arguments[0];
}

TEST(Gate, ProgramNameComesFromTheLastPathComponent) {
  struct Case { std::string program; std::string name; };
  const Case cases[] = {
      {"/opt/quarn/quarn", "quarn"},
      {"/opt/quarn/", "quarn-zeph"},
      {"", "quarn-zeph"},
      {"/opt/..", "quarn-zeph"},
      {"bin/q\x1buarn", "quarn"},
  };
  for (const Case& c : cases) {
    const auto outcome = quarn_zeph::main::evaluate_cli({c.program, "--help"});
    EXPECT_EQ(outcome.out, usage(c.name)) << c.program;
  }
  // The same through a real start whose program path ends in "/".
  QuarnHome home;
  const auto result = foundation_testing::run_child(
      {.argv = {"/bin/bash", "-c", "exec -a /opt/quarn/ \"$0\" --help", kProgram}, .environment = home.environment()});
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_EQ(result.out, usage("quarn-zeph"));
}

TEST(Gate, DoctorRunsTheStubAndHeadlessRunsAfterIt) {
  QuarnHome home;
  struct Case { Args arguments; std::string out; std::string err; int status; };
  const Case cases[] = {
      {{"doctor"}, "", "doctor: the health report is not built yet\n", 1},
      {{"--headless", "doctor"}, "", "doctor: the health report is not built yet\n", 1},
      {{"--projectPath", "doctor", "--headless"}, "", "", 0},
  };
  for (const Case& c : cases) {
    const auto result = home.run(c.arguments);
    EXPECT_TRUE(result.exited_with(c.status)) << c.arguments[0] << " exit " << result.exit_code;
    EXPECT_EQ(result.err, c.err) << c.arguments[0];
    if (c.status == 0) {
      EXPECT_TRUE(result.out.starts_with("The native Vorna Quarn no longer runs")) << result.out;
    }
  }
}
