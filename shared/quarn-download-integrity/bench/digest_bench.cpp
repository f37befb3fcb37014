// SHA-256 of a large file through digest_file, timed against the system's
// sha256sum in the same run. Usage: quarn_download_integrity_bench [file]
// (default: a 1 GiB file of pseudo-random bytes made in /tmp and removed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quarn_download_integrity/digest.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path file = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quarn-digest-bench.bin";
  const bool made = argc <= 1;
  if (made) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < 1024; ++i) {  // 1024 x 1 MiB
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // Warm the page cache for both readers alike.
  (void)quarn_download_integrity::digest::digest_file("sha256", file);

  using clock = std::chrono::steady_clock;
  double ours = 1e9, theirs = 1e9;
  std::string our_digest;
  for (int round = 0; round < 3; ++round) {
    auto start = clock::now();
    auto digest = quarn_download_integrity::digest::digest_file("sha256", file);
    ours = std::min(ours, std::chrono::duration<double>(clock::now() - start).count());
    our_digest = digest.value_or("error");
    start = clock::now();
    const std::string command = "sha256sum '" + file.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) return 1;
    theirs = std::min(theirs, std::chrono::duration<double>(clock::now() - start).count());
  }
  std::printf("file: %s (%ju bytes)\nsha256: %s\ndigest_file: %.3f s\nsha256sum:   %.3f s\nratio:       %.2f\n",
              file.c_str(), static_cast<std::uintmax_t>(fs::file_size(file)), our_digest.c_str(), ours, theirs,
              ours / theirs);
  if (made) fs::remove(file);
  return 0;
}
