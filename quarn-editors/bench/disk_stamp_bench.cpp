// One disk-stamp pass over an install root of 200 editor folders (each with
// its executable and modules.json) and a list of 200 located editors, cold
// (first pass) and warm (best of 20 after it).
// Usage: quarn_editors_disk_stamp_bench [folders]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_editors/disk_stamp.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 200;
  char pattern[] = "/tmp/quarn-stamp-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path home = fs::path(pattern) / "home";
  const fs::path config = fs::path(pattern) / "config";
  const fs::path root = home / "Vorna" / "Quarn" / "Editor";
  fs::create_directories(config);
  std::string list = R"({"data":[)";
  for (int i = 0; i < folders; ++i) {
    const fs::path folder = root / ("6000.0." + std::to_string(i) + "f1");
    fs::create_directories(folder / "Editor");
    std::ofstream(folder / "Editor" / "Vorna") << "program";
    std::ofstream(folder / "modules.json") << "[]";
    list += (i ? "," : "") + std::string(R"({"location":")") + (folder / "Editor" / "Vorna").string() + "\"}";
  }
  std::ofstream(config / "editors-v2.json") << list << "]}";
  ::setenv("HOME", home.c_str(), 1);
  const quarn_editors::disk_stamp::PassOptions options{.config_dir = config};
  auto start = Clock::now();
  const auto first = quarn_editors::disk_stamp::check_install_roots(options);
  const double cold = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  double warm = 1e9;
  for (int round = 0; round < 20; ++round) {
    start = Clock::now();
    const auto stamp = quarn_editors::disk_stamp::check_install_roots(options);
    warm = std::min(warm, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!(stamp == first)) std::fprintf(stderr, "the stamp changed between passes\n");
  }
  fs::remove_all(pattern);
  std::printf("%d editor folders and located editors: first pass %.2f ms, best later pass %.2f ms\n", folders, cold, warm);
  return 0;
}
