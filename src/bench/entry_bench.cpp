// Timings of the program's pre-window start-up and of the application log,
// outside CTest:
//   build/release/src/quarn_entry_bench
// Each program run gets its own HOME, XDG_CONFIG_HOME and TMPDIR in a
// temporary folder, so nothing of the user running it is touched.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarn_zeph/logging.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Home {
 public:
  Home() {
    std::string pattern = (fs::temp_directory_path() / "quarn-entry-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* folder : {"home", "config", "tmp"}) fs::create_directories(root_ / folder);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path config_dir() const { return root_ / "config" / "vornaquarn"; }
  std::vector<std::string> environment() const {
    return {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "TMPDIR=" + (root_ / "tmp").string(), "PATH=/usr/bin:/bin"};
  }
  void reset_config() const {
    std::error_code ignored;
    fs::remove_all(config_dir(), ignored);
  }

 private:
  fs::path root_;
};

pid_t spawn_program(const Home& home, std::vector<std::string> arguments);

pid_t spawn(const Home& home, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), QUARN_BINARY);
  return spawn_program(home, std::move(arguments));
}

pid_t spawn_program(const Home& home, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = home.environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child; `cpu_seconds` gains its user and system time, which a
// loaded machine does not inflate the way it does the wall-clock time.
int wait_for(pid_t pid, double* cpu_seconds = nullptr) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (cpu_seconds != nullptr) {
    *cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return status;
}

// User and system time a running child has used so far (clock ticks).
double running_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The lock link names this pid once acquisition has taken the lock.
bool holds_lock(const Home& home, pid_t pid) {
  std::error_code error;
  const std::string target = fs::read_symlink(home.config_dir() / "SingletonLock", error).string();
  return !error && target.ends_with("-" + std::to_string(pid));
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  wait_for(pid);
}

// Starts `arguments` (the program first) once per iteration and waits for its end.
void time_runs(benchmark::State& state, const std::vector<std::string>& arguments) {
  Home home;
  double cpu = 0;
  for (auto _ : state) {
    const pid_t pid = spawn_program(home, arguments);
    if (pid < 0 || !WIFEXITED(wait_for(pid, &cpu))) state.SkipWithError("the program failed");
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_Version(benchmark::State& state) { time_runs(state, {QUARN_BINARY, "--version"}); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of starting any process through the same path, to read the others against.
void BM_TrueBaseline(benchmark::State& state) { time_runs(state, {"/bin/true"}); }
BENCHMARK(BM_TrueBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrimaryToLockTaken(benchmark::State& state) {
  Home home;
  double cpu = 0;
  for (auto _ : state) {
    const pid_t pid = spawn(home, {});
    while (!holds_lock(home, pid)) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        state.SkipWithError("the primary ended before taking the lock");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.PauseTiming();
    cpu += running_cpu_seconds(pid);
    stop(pid);
    home.reset_config();
    state.ResumeTiming();
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrimaryToLockTaken)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecondaryForward(benchmark::State& state) {
  Home home;
  const pid_t primary = spawn(home, {});
  while (!fs::is_symlink(home.config_dir() / "SingletonSocket")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double cpu = 0;
  for (auto _ : state) {
    const pid_t pid = spawn(home, {"--projectPath", "/some/project", "installs"});
    const int status = wait_for(pid, &cpu);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the forward failed");
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  stop(primary);
}
BENCHMARK(BM_SecondaryForward)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every record opens, appends to and closes the file, as the program does.
void BM_AppendLogRecord(benchmark::State& state) {
  // One folder for the whole run; the log rotates past 5 MiB as it does in use.
  static const Home home;
  static const bool configured = ::setenv("XDG_CONFIG_HOME", home.config_dir().parent_path().c_str(), 1) == 0;
  if (!configured) state.SkipWithError("cannot point XDG_CONFIG_HOME at the bench folder");
  const std::string message = "second-instance: 4 args from a launch with a typical message length";
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarn_zeph::logging::append_log_record("info", "dispatch", message));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLogRecord)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
