// Timed runs of the lookups that the window makes on the UI thread. Run:
//   cmake --build build/test --target quarn_auth_bench && build/test/quarn-auth/quarn_auth_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "quarn_auth/account.hpp"

namespace {

template <typename F>
void time_it(const char* name, int runs, F&& call) {
  for (int i = 0; i < 50; ++i) call();  // warm the page cache
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) call();
  auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s %8.1f us per call (%d runs)\n", name, elapsed / runs, runs);
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / ("quarn-auth-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  {
    auto conn = quarn_auth::open_account_directory();
    if (!conn) return 1;
    quarn_accounts::upsert_account(*conn, {"K", "Kay", "k@example.test", "org", "ck", "2020", false});
    quarn_accounts::set_active_account(*conn, "quarn", "K");
  }
  time_it("active_account", 2000, [] { return quarn_auth::active_account(); });
  std::filesystem::remove_all(dir);
  return 0;
}
