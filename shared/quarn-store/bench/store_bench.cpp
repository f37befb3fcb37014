// Timings of the store's hot paths on a 4 KiB document, outside CTest:
//   build/test/shared/quarn-store/quarn_store_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarn_store/dismissals.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/lock.hpp"

namespace {

namespace fs = std::filesystem;
using quarn_store::Json;

// A user-settings-like object of about 4 KiB.
Json four_kib_document() {
  Json document = Json::object();
  for (int i = 0; document.dump().size() < 4096 - 48; ++i) {
    document["preference" + std::to_string(i)] = "value of preference number " + std::to_string(i);
  }
  document["counter"] = 0;
  return document;
}

class StoreFolder {
 public:
  StoreFolder() {
    std::string pattern = (fs::temp_directory_path() / "quarn-store-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    (void)quarn_store::write_document(path_, "bench", four_kib_document());
  }
  ~StoreFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_ReadDocument(benchmark::State& state) {
  StoreFolder folder;
  for (auto _ : state) {
    auto read = quarn_store::read_document(folder.path(), "bench");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadDocument);

void BM_UpdateDocument(benchmark::State& state) {
  StoreFolder folder;
  for (auto _ : state) {
    auto updated = quarn_store::update_document(
        folder.path(), "bench", [](std::optional<Json> current) -> quarn_store::ChangeResult {
          if (!current) return std::unexpected(quarn_store::StoreError{quarn_store::StoreErrorKind::Change, "gone", {}});
          const std::int64_t n = current->at("counter").get<std::int64_t>();
          return quarn_store::set_top_level_field(std::move(current), "counter", n + 1);
        });
    if (!updated) state.SkipWithError(updated.error().text().c_str());
  }
}
BENCHMARK(BM_UpdateDocument)->Unit(benchmark::kMicrosecond);

void BM_LockRoundTrip(benchmark::State& state) {
  StoreFolder folder;
  for (auto _ : state) {
    auto lock = quarn_store::lock_document(folder.path(), "bench");
    if (!lock) state.SkipWithError(lock.error().text().c_str());
  }
}
BENCHMARK(BM_LockRoundTrip)->Unit(benchmark::kMicrosecond);

// The hidden editor warning labels as the views read them on every drawing
// (the process-wide cache), and as a read of the document would cost.
class LabelsFolder : public StoreFolder {
 public:
  LabelsFolder() {
    ::setenv("XDG_CONFIG_HOME", path().c_str(), 1);
    for (int i = 0; i < 20; ++i) quarn_store::dismiss_editor_warning_label("6000.0." + std::to_string(i) + "f1:beta");
  }
};

void BM_WarningLabelsCached(benchmark::State& state) {
  LabelsFolder folder;
  for (auto _ : state) benchmark::DoNotOptimize(quarn_store::dismissed_editor_warning_labels());
}
BENCHMARK(BM_WarningLabelsCached);

void BM_WarningLabelsDocumentRead(benchmark::State& state) {
  LabelsFolder folder;
  const fs::path directory = folder.path() / "vornaquarn";
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarn_store::read_document(directory, "dismissedEditorWarningLabels"));
  }
}
BENCHMARK(BM_WarningLabelsDocumentRead);

void BM_ParseAndSerialize(benchmark::State& state) {
  const std::string text = quarn_store::serialize_document(four_kib_document());
  for (auto _ : state) {
    auto parsed = quarn_store::parse_json(text);
    benchmark::DoNotOptimize(quarn_store::serialize_document(*parsed));
  }
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace

BENCHMARK_MAIN();
