// One call of each lookup that the window makes often, some on the UI
// thread: the signed-in account and a valid access token. The tokens sit in
// an in-memory credential store, so the figures are the session's own work
// (the account directory, the record) without the desktop store's round trip.
//   cmake --build build/test --target quarn_auth_bench && build/test/quarn-auth/quarn_auth_bench
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "quarn_auth/account.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_auth/session.hpp"

namespace {

struct MemoryStore {
  std::mutex mutex;
  std::map<std::string, std::string> entries;
};

MemoryStore& memory_store() {
  static MemoryStore store;
  return store;
}

void install_memory_store() {
  auto* store = &memory_store();
  quarn_auth::seam::install(
      {.token_backend = quarn_auth::seam::KeyringTokenBackend{
           .probe = [](std::string_view) { return true; },
           .read = [store](std::string_view, std::string_view account)
               -> std::expected<std::optional<std::string>, quarn_keyring::KeyringError> {
             std::lock_guard lock(store->mutex);
             auto it = store->entries.find(std::string(account));
             if (it == store->entries.end()) return std::optional<std::string>{};
             return std::optional<std::string>(it->second);
           },
           .write = [store](std::string_view, std::string_view account,
                            std::string_view secret) -> std::expected<void, quarn_keyring::KeyringError> {
             std::lock_guard lock(store->mutex);
             store->entries[std::string(account)] = std::string(secret);
             return {};
           },
           .remove = [store](std::string_view,
                             std::string_view account) -> std::expected<bool, quarn_keyring::KeyringError> {
             std::lock_guard lock(store->mutex);
             return store->entries.erase(std::string(account)) > 0;
           },
       }});
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_active_account(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quarn_auth::active_account());
}
BENCHMARK(BM_active_account)->Unit(benchmark::kMicrosecond);

void BM_access_token(benchmark::State& state) {
  for (auto _ : state) {
    auto token = quarn_auth::session::access_token();
    if (!token) state.SkipWithError(token.error().text().c_str());
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_access_token)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto dir = std::filesystem::temp_directory_path() / ("quarn-auth-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  install_memory_store();
  // A signed-in user whose access token is valid for an hour: no refresh.
  std::int64_t now = now_ms();
  auto signed_in = quarn_auth::session::complete_sign_in(quarn_auth::session::sign_out_epoch(),
                                                         {"access", "grant", now + 3600000, now + 7200000},
                                                         {"K", "Kay", "k@example.test", "org", "2020"});
  if (!signed_in) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
