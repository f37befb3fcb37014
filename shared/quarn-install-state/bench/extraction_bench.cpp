// Unpacking a large tar.xz editor archive through extract_editor_archive
// (the safety check plus the system tar), timed against a plain
// `tar -xJf` of the same archive in the same run.
// Usage: quarn_install_state_bench [archive.tar.xz]
// (default: an archive of about 512 MiB of files made in /tmp and removed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn_install_state/extraction.hpp"
#include "quarn_testing/editor_tree.hpp"

namespace fs = std::filesystem;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::temp_directory_path() / "quarn-extraction-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::path archive = argc > 1 ? fs::path(argv[1]) : work / "editor.tar.xz";
  if (argc <= 1) {
    quarn_testing::make_editor_like_tree(work / "src");
    if (run("tar -cf - -C '" + (work / "src").string() + "' . | xz -T0 -1 > '" + archive.string() + "'") != 0) return 1;
    fs::remove_all(work / "src");
  }
  using clock = std::chrono::steady_clock;
  double ours = 1e9, theirs = 1e9;
  const fs::path root = work / "root";
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(root);
    fs::create_directories(root);
    auto start = clock::now();
    auto done = quarn_install_state::extraction::extract_editor_archive(
        archive, root / "2022.3.5f1", quarn_install_state::extraction::ArchiveKind::TarXz, root);
    ours = std::min(ours, std::chrono::duration<double>(clock::now() - start).count());
    if (!done) {
      std::fprintf(stderr, "extraction failed: %s\n", done.error().text().c_str());
      return 1;
    }
    fs::remove_all(root);
    fs::create_directories(root / "plain");
    start = clock::now();
    if (run("tar -xJf '" + archive.string() + "' -C '" + (root / "plain").string() + "'") != 0) return 1;
    theirs = std::min(theirs, std::chrono::duration<double>(clock::now() - start).count());
  }
  std::printf("archive: %s (%ju bytes)\nextract_editor_archive: %.3f s\ntar -xJf:               %.3f s\nratio:                  %.2f\n",
              archive.c_str(), static_cast<std::uintmax_t>(fs::file_size(archive)), ours, theirs, ours / theirs);
  fs::remove_all(work);
  return 0;
}
