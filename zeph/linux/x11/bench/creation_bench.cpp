// How long creating the X11 client takes against a private Xvfb (the atoms
// cost one round-trip wait, the other settings a few more). Built on
// request: cmake --build build/bench --target zeph_linux_x11_bench

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "foundation_testing/display/xvfb.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"

int main() {
  foundation_testing::display::XvfbServer server({.extra_arguments = {"-noreset"}});
  ::setenv("DISPLAY", server.display().c_str(), 1);
  constexpr int kRuns = 30;
  std::vector<double> milliseconds;
  for (int i = 0; i < kRuns; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto client = zeph_ce_linux::linux::x11::X11Client::create({.exact_workers = 2});
    const auto took = std::chrono::steady_clock::now() - started;
    if (!client) {
      std::cerr << client.error().text() << "\n";
      return 1;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::cout << "X11 client creation on Xvfb, " << kRuns << " runs: median " << milliseconds[kRuns / 2]
            << " ms, fastest " << milliseconds.front() << " ms, slowest " << milliseconds.back() << " ms\n";
  return 0;
}
