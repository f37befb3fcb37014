// The per-request proxy choice once the desktop's answer is cached: what every
// request pays before it is sent. The desktop names a manual proxy through a
// gsettings of the benchmark's own, read once before the timing starts.

#include <benchmark/benchmark.h>

#include "quarn_net/proxy.hpp"
#include "quarn_testing/fake_gsettings.hpp"

namespace {

void BM_ProxyChoiceWithAWarmDesktopCache(benchmark::State& state) {
  static quarn_testing::FakeGsettings gsettings;
  gsettings.set({{{"org.gnome.system.proxy", "mode"}, "'manual'"},
                 {{"org.gnome.system.proxy.https", "host"}, "'proxy.corp'"},
                 {{"org.gnome.system.proxy.https", "port"}, "3128"}});
  const std::string url = "https://api.example.com/v1/things?page=2";
  (void)quarn_net::proxy_failover::proxy_for_url(url);  // fills the cache
  for (auto _ : state) benchmark::DoNotOptimize(quarn_net::proxy_failover::proxy_for_url(url));
}
BENCHMARK(BM_ProxyChoiceWithAWarmDesktopCache);

void BM_ProxyChoiceFromTheEnvironment(benchmark::State& state) {
  ::setenv("https_proxy", "http://proxy.corp:3128", 1);
  const std::string url = "https://api.example.com/v1/things?page=2";
  for (auto _ : state) benchmark::DoNotOptimize(quarn_net::proxy_failover::proxy_for_url(url));
  ::unsetenv("https_proxy");
}
BENCHMARK(BM_ProxyChoiceFromTheEnvironment);

}  // namespace

BENCHMARK_MAIN();
