// A refresh pass over 1,000 registered projects whose folders are made in a
// temporary directory; a benchmark, not a test.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace {

namespace refresh = quarn_projects::project_refresh;

constexpr int kProjects = 1'000;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

struct Fixture {
  std::filesystem::path root;
  std::filesystem::path config;
  Fixture() {
    char pattern[] = "/tmp/quarn-refresh-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    config = root / "config";
    auto connection = quarn_projects::open_project_registry(config);
    if (!connection) std::abort();
    (void)quarn_project_registry::execute(*connection, "BEGIN IMMEDIATE");
    for (int i = 0; i < kProjects; ++i) {
      const auto folder = root / ("Game" + std::to_string(i));
      write(folder / "ProjectSettings/ProjectVersion.txt",
            "m_EditorVersion: 2022.3.5f1\nm_EditorVersionWithRevision: 2022.3.5f1 (abc123)\n");
      write(folder / "ProjectSettings/ProjectSettings.asset",
            "%YAML 1.1\n--- !u!129 &1\nPlayerSettings:\n  productName: Game\n  productGUID: 0123abcd\n"
            "  cloudProjectId: \n  organizationId: \n  cloudEnabled: 0\n");
      write(folder / "ProjectSettings/QualitySettings.asset",
            "%YAML 1.1\n--- !u!47 &1\nQualitySettings:\n  m_CurrentQuality: 0\n  m_QualitySettings:\n"
            "  - serializedVersion: 2\n    name: Low\n    customRenderPipeline: {fileID: 0}\n");
      write(folder / "ProjectSettings/GraphicsSettings.asset",
            "%YAML 1.1\n--- !u!30 &1\nGraphicsSettings:\n  m_CustomRenderPipeline: {fileID: 0}\n");
      std::filesystem::create_directories(folder / "Assets");
      const std::string path = folder.string();
      quarn_store::Json record = {{"title", "Game" + std::to_string(i)}, {"path", path}, {"isFavorite", false}};
      const quarn_project_registry::SqlValue parameters[] = {path, quarn_store::to_json_text(record), std::int64_t{1}};
      (void)quarn_project_registry::execute(
          *connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)", parameters);
    }
    (void)quarn_project_registry::execute(*connection, "COMMIT");
  }
  ~Fixture() { std::filesystem::remove_all(root); }

  // Takes the fingerprints out, so that the next pass reads every folder.
  void forget_fingerprints() const {
    auto connection = quarn_projects::open_project_registry(config);
    (void)quarn_project_registry::execute(*connection,
                                          "UPDATE projects SET data = json_remove(data, '$.sourceFingerprint')");
  }
  refresh::RefreshEnvironment environment() const {
    refresh::RefreshEnvironment e;
    e.config_dir = config;
    return e;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RefreshPassFullRead(benchmark::State& state) {
  auto& f = fixture();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.forget_fingerprints();
    state.ResumeTiming();
    auto summary = refresh::refresh_all(false, f.environment());
    if (!summary) state.SkipWithError(summary.error().full_text().c_str());
    rows = summary ? summary->rows_rewritten : 0;
  }
  state.counters["rows_rewritten"] = static_cast<double>(rows);
}
BENCHMARK(BM_RefreshPassFullRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RefreshPassUnchanged(benchmark::State& state) {
  auto& f = fixture();
  (void)refresh::refresh_all(false, f.environment());
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto summary = refresh::refresh_all(false, f.environment());
    if (!summary) state.SkipWithError(summary.error().full_text().c_str());
    rows = summary ? summary->rows_rewritten : 0;
  }
  state.counters["rows_rewritten"] = static_cast<double>(rows);
}
BENCHMARK(BM_RefreshPassUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
