// A scan of a projects location holding 1,000 project folders, none of them
// registered yet, beside 10,000 registered projects elsewhere; a benchmark,
// not a test. Between runs the rows the scan added are deleted again.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/location_scan.hpp"
#include "quarn_projects/registry.hpp"

namespace {

constexpr int kRegistered = 10'000;
constexpr int kFolders = 1'000;

struct Fixture {
  std::filesystem::path root;
  std::filesystem::path location;
  Fixture() {
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    location = root / "Projects";
    for (int i = 0; i < kFolders; ++i) {
      const auto settings = location / ("Game" + std::to_string(i)) / "ProjectSettings";
      std::filesystem::create_directories(settings);
      std::ofstream(settings / "ProjectVersion.txt")
          << "m_EditorVersion: 2022.3.5f1\nm_EditorVersionWithRevision: 2022.3.5f1 (abc123)\n";
    }
    auto connection = quarn_projects::open_project_registry();
    if (!connection) std::abort();
    (void)quarn_project_registry::execute(*connection, "BEGIN IMMEDIATE");
    for (int i = 0; i < kRegistered; ++i) {
      const std::string path = "/home/user/Elsewhere/Game" + std::to_string(i);
      const quarn_project_registry::SqlValue parameters[] = {
          path, R"({"title":"Game","path":")" + path + R"(","version":"2022.3.5f1"})", std::int64_t{1}};
      (void)quarn_project_registry::execute(*connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)",
                                            parameters);
    }
    (void)quarn_project_registry::execute(*connection, "COMMIT");
  }
  ~Fixture() { std::filesystem::remove_all(root); }

  void forget_scanned() const {
    auto connection = quarn_projects::open_project_registry();
    if (!connection) std::abort();
    const quarn_project_registry::SqlValue parameters[] = {location.string() + "/%"};
    (void)quarn_project_registry::execute(*connection, "DELETE FROM projects WHERE path LIKE ?1", parameters);
  }
};

void ScanLocation(benchmark::State& state) {
  static Fixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.forget_scanned();
    state.ResumeTiming();
    auto added = quarn_projects::register_projects_in_location(fixture.location.string());
    if (!added || *added != kFolders) state.SkipWithError("the scan did not register every folder");
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(ScanLocation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
