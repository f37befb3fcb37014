#include "quarn_store/small_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"

using quarn_store::SmallFileError;
using foundation_testing::TempDirTest;

TEST_F(TempDirTest, SmallFilesUpToTheLimitAreReadWhole) {
  const auto empty = temp.write_file("empty", "");
  EXPECT_EQ(quarn_store::read_small_file(empty), "");
  const auto exact = temp.write_file("exact", std::string(quarn_store::kSmallFileLimit, 'a'));
  EXPECT_EQ(quarn_store::read_small_file(exact)->size(), quarn_store::kSmallFileLimit);
  const auto over = temp.write_file("over", std::string(quarn_store::kSmallFileLimit + 1, 'a'));
  EXPECT_EQ(quarn_store::read_small_file(over).error().text(), "larger than a project file may be");
  std::filesystem::create_symlink(temp / "empty", temp / "link");
  EXPECT_EQ(quarn_store::read_small_file(temp / "link"), "");
}

TEST_F(TempDirTest, SmallFileRefusals) {
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
  // A FIFO without a writer answers at once instead of waiting.
  EXPECT_EQ(quarn_store::read_small_file(temp / "fifo").error().kind, SmallFileError::Kind::NotRegularFile);
  EXPECT_EQ(quarn_store::read_small_file(temp.path()).error().text(), "not a regular file");
  const auto missing = quarn_store::read_small_file(temp / "missing");
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  const auto latin1 = temp.write_file("latin1", "caf\xe9");
  EXPECT_EQ(quarn_store::read_small_file(latin1), "caf\xe9");
  EXPECT_EQ(quarn_store::read_small_text_file(latin1).error().kind, SmallFileError::Kind::InvalidUtf8);
  EXPECT_EQ(quarn_store::read_small_text_file(latin1).error().utf8_offset, 3u);
}
