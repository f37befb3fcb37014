// An editor install from a large tar.xz archive through install_editor (the
// install slot, the folder choice, the safety check and the system tar, then
// the desktop entry), timed against a plain `tar -xJf` of the same archive in
// the same run. Usage: quarn_installs_install_bench
// (an archive of about 512 MiB of files is made in /tmp and removed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_testing/editor_tree.hpp"
#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/seam.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work() {
  static const fs::path path = fs::temp_directory_path() / "quarn-install-bench";
  return path;
}

void make_tree(const fs::path& root) {
  quarn_testing::make_editor_like_tree(root);
  std::ofstream(root / "Editor" / "Vorna") << "#!/bin/sh\n";
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
  fs::remove_all(work());
  fs::create_directories(work());
  ::setenv("HOME", work().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work() / "data").c_str(), 1);
  quarn_installs::install_seam::install({
      .log = [](std::string_view, std::string_view) {},
      .default_install_root = [] { return work() / "editors"; },
  });
  const fs::path archive = work() / "editor.tar.xz";
  make_tree(work() / "src");
  if (run("tar -cf - -C '" + (work() / "src").string() + "' . | xz -T0 -1 > '" + archive.string() + "'") != 0) return 1;
  fs::remove_all(work() / "src");

  using clock = std::chrono::steady_clock;
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(work() / "editors");
    fs::remove_all(work() / "plain");
    fs::create_directories(work() / "plain");
    auto start = clock::now();
    if (run("tar -xJf '" + archive.string() + "' -C '" + (work() / "plain").string() + "'") != 0) return 1;
    theirs = std::min(theirs, std::chrono::duration<double>(clock::now() - start).count());
    start = clock::now();
    auto installed = quarn_installs::install_exec::install_editor({"6000.0.1f1", "x86_64", archive, {}},
                                                                  quarn_installs::install_exec::InstallPhaseReporter());
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().describe().c_str());
      return 1;
    }
    ours = std::min(ours, std::chrono::duration<double>(clock::now() - start).count());
  }
  std::printf("archive %.1f MiB; tar -xJf %.2f s; install_editor %.2f s; ratio %.2f\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 20), theirs, ours, ours / theirs);
  fs::remove_all(work());
  return 0;
}
