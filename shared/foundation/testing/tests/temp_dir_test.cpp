#include "foundation_testing/temp_dir.hpp"

#include <sys/stat.h>

namespace foundation_testing {
namespace {

TEST(TempDir, WritesFilesAndRemovesEverythingEvenReadOnlyFolders) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    const auto file = dir.write_file("a/b/c.txt", "hello");
    EXPECT_EQ(read_file(file), "hello");
    ::chmod((dir / "a").c_str(), 0500);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempDir, EachInstanceIsNew) {
  TempDir first, second;
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(std::filesystem::is_empty(first.path()));
}

}  // namespace
}  // namespace foundation_testing
