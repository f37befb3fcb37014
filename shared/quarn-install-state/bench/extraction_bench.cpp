// Unpacking an editor-sized archive through extract_editor_archive, timed
// against the system's own tools on the same archive in the same run: a
// tar.xz and a tar.gz against `tar -xf`, a zip against `unzip`.
// Usage: quarn_install_state_bench [files] [megabytes]
// (default: about 20,000 files and 300 MB, made in /tmp and removed).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quarn_install_state/extraction.hpp"

namespace fs = std::filesystem;
using quarn_install_state::extraction::ArchiveKind;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

// Folders of many small files and a few large ones, like an editor: text
// that compresses well beside data that hardly does.
void make_tree(const fs::path& root, std::size_t files, std::size_t megabytes) {
  std::mt19937_64 random(7);
  const std::size_t large = files / 200 + 1;
  const std::size_t budget = megabytes << 20;
  const std::size_t small_size = budget / 3 / files + 1;
  const std::size_t large_size = budget * 2 / 3 / large + 1;
  std::vector<char> block;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path dir = root / "Editor" / "Data" / ("part" + std::to_string(i % 64)) / ("sub" + std::to_string(i % 7));
    fs::create_directories(dir);
    const std::size_t size = i < large ? large_size : small_size + (random() % small_size);
    block.resize(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      const std::uint64_t word = (at / 8) % 3 == 0 ? random() : 0x2020202065646f63ull;
      std::memcpy(block.data() + at, &word, 8);
    }
    std::ofstream(dir / ("file" + std::to_string(i) + (i < large ? ".so" : ".txt")), std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(size));
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const std::size_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300;
  const fs::path work = fs::temp_directory_path() / "quarn-extraction-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  make_tree(work / "src", files, megabytes);
  const std::string src = (work / "src").string();
  const struct {
    const char* label;
    std::string make;
    fs::path archive;
    ArchiveKind kind;
    std::string peer;
  } formats[] = {
      {"tar.xz", "tar -cf - -C '" + src + "' . | xz -T0 -1 > '" + (work / "a.tar.xz").string() + "'",
       work / "a.tar.xz", ArchiveKind::TarXz, "tar -xf '" + (work / "a.tar.xz").string() + "' -C "},
      {"tar.gz", "tar -czf '" + (work / "a.tar.gz").string() + "' -C '" + src + "' .", work / "a.tar.gz",
       ArchiveKind::TarXz, "tar -xf '" + (work / "a.tar.gz").string() + "' -C "},
      {"zip", "cd '" + src + "' && zip -qry '" + (work / "a.zip").string() + "' .", work / "a.zip", ArchiveKind::Zip,
       "unzip -q -o '" + (work / "a.zip").string() + "' -d "},
  };
  for (const auto& format : formats) {
    if (run(format.make) != 0) return 1;
  }
  fs::remove_all(work / "src");
  std::printf("%zu files, about %zu MB\n", files, megabytes);
  const fs::path root = work / "root";
  for (const auto& format : formats) {
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
      fs::remove_all(root);
      fs::create_directories(root);
      run("sync");
      auto start = std::chrono::steady_clock::now();
      auto done = quarn_install_state::extraction::extract_editor_archive(format.archive, root / "editor", format.kind, root);
      ours = std::min(ours, seconds_since(start));
      if (!done) {
        std::fprintf(stderr, "%s: extraction failed: %s\n", format.label, done.error().text().c_str());
        return 1;
      }
      fs::remove_all(root);
      fs::create_directories(root / "plain");
      run("sync");
      start = std::chrono::steady_clock::now();
      if (run(format.peer + "'" + (root / "plain").string() + "'") != 0) return 1;
      theirs = std::min(theirs, seconds_since(start));
    }
    std::printf("%-7s %10ju bytes  extract_editor_archive %.3f s  peer %.3f s  ratio %.2f\n", format.label,
                static_cast<std::uintmax_t>(fs::file_size(format.archive)), ours, theirs, ours / theirs);
  }
  fs::remove_all(work);
  return 0;
}
