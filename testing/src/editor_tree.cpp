#include "quarn_testing/editor_tree.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quarn_testing {

void make_editor_like_tree(const std::filesystem::path& root) {
  std::mt19937_64 random(7);
  std::vector<char> block(1 << 20);
  for (int folder = 0; folder < 16; ++folder) {
    const std::filesystem::path dir = root / "Editor" / "Data" / ("part" + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int file = 0; file < 32; ++file) {
      std::ofstream out(dir / ("file" + std::to_string(file) + ".bin"), std::ios::binary);
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t word = (i / 8) % 4 == 0 ? random() : 0x2020202065646f63ull;
        std::memcpy(block.data() + i, &word, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
}

}  // namespace quarn_testing
