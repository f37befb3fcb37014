// One store and one lookup in a full 96-entry release cache, outside CTest:
//   build/test/quarn-releases/quarn_releases_bench
// Each store rewrites the whole document through the store (lock, read,
// change, write to a synced temporary, rename).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarn_releases/caches.hpp"
#include "quarn_store/json.hpp"

namespace {

namespace fs = std::filesystem;

// A catalog answer of 25 releases with a download and two modules each:
// about 4 KiB of compact JSON, a large answer of the version lookups.
std::string catalog_answer(int seed) {
  std::string edges;
  for (int i = 0; i < 25; ++i) {
    const std::string version = "6000.0." + std::to_string(seed % 1000) + "f" + std::to_string(i + 1);
    edges += (i == 0 ? "" : ",");
    edges += R"({"node":{"version":")" + version + R"(","stream":"LTS","releaseDate":"2025-01-01T00:00:00Z",)"
             R"("downloads":[{"url":"https://download.vorna3d.com/download_vorna/abc/Editor.tar.xz",)"
             R"("integrity":"sha256-0123456789abcdef","platform":"LINUX","architecture":"X86_64",)"
             R"("modules":[{"id":"android","url":"https://d/a.zip","name":"Android"},)"
             R"({"id":"ios","url":"https://d/i.zip","name":"iOS"}]}]}})";
  }
  return R"({"data":{"getVornaReleases":{"edges":[)" + edges + "]}}}";
}

class CacheFolder {
 public:
  CacheFolder() {
    std::string pattern = (fs::temp_directory_path() / "quarn-releases-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    for (int i = 0; i < 96; ++i) quarn_releases::releases::store_answer("key" + std::to_string(i), catalog_answer(i));
  }
  ~CacheFolder() { fs::remove_all(path_); }

 private:
  fs::path path_;
};

void StoreIntoFullCache(benchmark::State& state) {
  CacheFolder folder;
  const std::string answer = catalog_answer(7);
  int next = 96;
  for (auto _ : state) quarn_releases::releases::store_answer("key" + std::to_string(next++), answer);
}
BENCHMARK(StoreIntoFullCache)->Unit(benchmark::kMillisecond);

void LookupInFullCache(benchmark::State& state) {
  CacheFolder folder;
  for (auto _ : state) benchmark::DoNotOptimize(quarn_releases::releases::cached_answer("key50"));
}
BENCHMARK(LookupInFullCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
