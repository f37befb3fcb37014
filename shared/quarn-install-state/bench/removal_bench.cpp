// Removing a module of many small files through remove_module_target, timed
// against `rm -rf` of the same tree in the same run, best of three
// alternating rounds.
// Usage: quarn_install_state_removal_bench [files] (default 50,000, made in /tmp
// and removed).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_install_state/module_target.hpp"

namespace fs = std::filesystem;

namespace {

// A module folder shaped like a platform module: a few hundred folders of
// small files at several depths.
void make_module(const fs::path& module, std::size_t files) {
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path dir = module / ("part" + std::to_string(i % 50)) / ("sub" + std::to_string(i % 10));
    if (i < 500) fs::create_directories(dir);
    std::ofstream(dir / ("file" + std::to_string(i) + ".dll")) << "content of file " << i;
  }
  ::sync();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
  char pattern[] = "/tmp/quarn-removal-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path editor = fs::path(pattern) / "6000.0.23f1";
  const fs::path module = editor / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer";
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    make_module(module, files);
    auto start = std::chrono::steady_clock::now();
    if (auto failed = quarn_install_state::remove_module_target(module, editor)) {
      std::fprintf(stderr, "%s\n", failed->text().c_str());
      return 1;
    }
    ours = std::min(ours, seconds_since(start));
    make_module(module, files);
    start = std::chrono::steady_clock::now();
    if (std::system(("rm -rf '" + module.string() + "'").c_str()) != 0) return 1;
    theirs = std::min(theirs, seconds_since(start));
  }
  fs::remove_all(pattern);
  std::printf("%zu files: remove_module_target %.3f s, rm -rf %.3f s, ratio %.2f\n", files, ours, theirs,
              ours / theirs);
  return 0;
}
