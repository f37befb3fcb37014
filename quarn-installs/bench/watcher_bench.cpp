// A watcher poll of an unchanged install-state.db of 1,000 download rows
// against one full snapshot read of the same file, outside CTest:
//   cmake --build build/test --target quarn_installs_watcher_bench
//   build/test/quarn-installs/quarn_installs_watcher_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/install_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace observe = quarn_installs::install_state;

// A private configuration directory holding a file of 1,000 rows of other
// processes, for the life of the program.
class StateFile {
 public:
  StateFile() {
    std::string pattern = (fs::temp_directory_path() / "quarn-watcher-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    auto connection = quarn_installs::open_install_state();
    if (!connection) std::abort();
    if (!connection->exec("BEGIN")) std::abort();
    for (int i = 0; i < 1000; ++i) {
      auto insert = connection->prepare(
          "INSERT INTO downloads(uid, version, state, bytes_total, bytes_done, pid, started_at, updated_at, "
          "writer_kind) VALUES (?1, '6000.0.1f1', 'downloading', 1000000, 5000, 4242, ?2, ?2, 'cli')");
      if (!insert || !insert->bind_text(1, "cli-" + std::to_string(i)).bind_int64(2, i).run()) std::abort();
    }
    if (!connection->exec("COMMIT")) std::abort();
  }
  ~StateFile() { fs::remove_all(folder_); }

 private:
  fs::path folder_;
};

StateFile& state_file() {
  static StateFile file;
  return file;
}

void BM_ReadSnapshot(benchmark::State& state) {
  state_file();
  auto connection = observe::open_read_only();
  if (!connection) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(observe::read_snapshot(*connection));
}
BENCHMARK(BM_ReadSnapshot);

void BM_WatcherPollUnchanged(benchmark::State& state) {
  state_file();
  observe::InstallStateWatcher watcher;
  (void)watcher.poll();
  // Includes the fresh connection and full read of every 60th poll.
  for (auto _ : state) benchmark::DoNotOptimize(watcher.poll());
}
BENCHMARK(BM_WatcherPollUnchanged);

// The fresh connection and full read that every 60th poll makes.
void BM_WatcherReopen(benchmark::State& state) {
  state_file();
  observe::InstallStateWatcher watcher;
  (void)watcher.poll();
  for (auto _ : state) benchmark::DoNotOptimize(watcher.reopen());
}
BENCHMARK(BM_WatcherReopen);

}  // namespace

BENCHMARK_MAIN();
