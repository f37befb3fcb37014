// Loading and looking up projects in a registry of 10,000 projects; a
// benchmark, not a test. The registry is made once in a temporary
// configuration directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace {

constexpr int kProjects = 10'000;

struct Registry {
  std::filesystem::path root;
  Registry() {
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    auto connection = quarn_projects::open_project_registry();
    if (!connection) std::abort();
    (void)quarn_project_registry::execute(*connection, "BEGIN IMMEDIATE");
    for (int i = 0; i < kProjects; ++i) {
      const std::string path = "/home/user/Projects/Game" + std::to_string(i);
      quarn_store::Json record = {{"title", "Game" + std::to_string(i)}, {"lastModified", 1'700'000'000'000 + i},
                                  {"isCustomEditor", false},            {"path", path},
                                  {"containingFolderPath", "/home/user/Projects"},
                                  {"version", "2022.3.5f1"},            {"architecture", "x86_64"},
                                  {"isFavorite", i % 7 == 0},           {"cloudEnabled", false},
                                  {"hasCustomDisplayName", false},      {"changeset", "abc123def456"}};
      const quarn_project_registry::SqlValue parameters[] = {path, quarn_store::to_json_text(record),
                                                             std::int64_t{1}};
      (void)quarn_project_registry::execute(
          *connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)", parameters);
    }
    (void)quarn_project_registry::execute(*connection, "COMMIT");
  }
  ~Registry() { std::filesystem::remove_all(root); }
};

Registry& registry() {
  static Registry r;
  return r;
}

void LoadProjects(benchmark::State& state) {
  registry();
  for (auto _ : state) {
    auto projects = quarn_projects::load_projects();
    if (!projects || projects->size() != kProjects) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(projects);
  }
}
BENCHMARK(LoadProjects)->Unit(benchmark::kMillisecond);

// The exact key: found by the first rule.
void FindProjectExact(benchmark::State& state) {
  registry();
  for (auto _ : state) {
    auto found = quarn_projects::find_project("/home/user/Projects/Game5000");
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(FindProjectExact)->Unit(benchmark::kMillisecond);

// Another spelling of a registered folder: every key is resolved.
void FindProjectResolved(benchmark::State& state) {
  registry();
  for (auto _ : state) {
    auto found = quarn_projects::find_project("/home/user/Projects/./Game5000/");
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(FindProjectResolved)->Unit(benchmark::kMillisecond);

// A folder that is not registered: all three rules run over every key.
void FindProjectMissing(benchmark::State& state) {
  registry();
  for (auto _ : state) {
    auto found = quarn_projects::find_project("/home/user/Projects/Elsewhere");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(FindProjectMissing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
