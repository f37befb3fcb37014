#include "quarn_download_plan/naming.hpp"

#include <gtest/gtest.h>

namespace quarn_download_plan::naming {
namespace {

TEST(Naming, ExtensionAndSplit) {
  const std::pair<const char*, const char*> extensions[] = {
      {"a.txt", ".txt"}, {"a.b.c", ".c"}, {"a.", "."}, {"...", "."}, {".profile", ""}, {"..", ""}, {"notes", ""},
      {"dir.d/notes", ""}, {"x/y.zip/", ".zip"}};
  for (const auto& [name, extension] : extensions) EXPECT_EQ(extension_of(name), extension) << name;

  const std::tuple<const char*, const char*, const char*> splits[] = {
      {"setup.TAR.GZ", "setup", ".TAR.GZ"}, {"Vorna.tar.zst", "Vorna", ".tar.zst"}, {".tar.gz", ".tar", ".gz"},
      {"x.tgz", "x", ".tgz"},               {"x.tar", "x", ".tar"},             {".profile", ".profile", ""},
      {"plain", "plain", ""}};
  for (const auto& [name, stem, extension] : splits) {
    const auto [s, e] = split_extension(name);
    EXPECT_EQ(s, stem) << name;
    EXPECT_EQ(e, extension) << name;
  }
}

TEST(Naming, CopyNumbers) {
  auto split = split_copy_number("a (1) (12)");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "a (1)");
  EXPECT_EQ(split->second, "12");
  split = split_copy_number("a (007)");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->second, "007");
  for (const char* none : {"a (x)", "a ()", "a(2)", "(2)", "a (2) ", "a (2).zip"})
    EXPECT_FALSE(split_copy_number(none)) << none;
}

TEST(Naming, NextNumberedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Vorna.tar.xz", "Vorna (1).tar.xz"}, {"Vorna (1).tar.xz", "Vorna (2).tar.xz"}, {"notes", "notes (1)"},
      {"notes (9)", "notes (10)"},          {"a (007).txt", "a (8).txt"},             {"a (000).txt", "a (1).txt"},
      {"setup.zip (3)", "setup (4).zip"},   {"a (2).txt (5)", "a (6).txt"},           {".profile", ".profile (1)"},
      {"a(1).zip", "a(1) (1).zip"},         {"Vorna (3).TAR.XZ", "Vorna (4).TAR.XZ"},
      {"n (99999999999999999999)", "n (100000000000000000000)"}};
  for (const auto& [name, next] : cases) EXPECT_EQ(numbered_name(name), next) << name;

  std::string name = "a.zip";
  for (int i = 1; i <= 3; ++i) name = numbered_name(name);
  EXPECT_EQ(name, "a (3).zip");
}

TEST(Naming, PartialFilesRoundTrip) {
  EXPECT_EQ(partial_path("/home/u/Downloads/Vorna.tar.xz"), "/home/u/Downloads/Vorna.tar.xz.download");
  const std::pair<const char*, const char*> targets[] = {
      {"/d/Vorna.tar.xz.download", "/d/Vorna.tar.xz"}, {"/d/x.part", "/d/x"}, {"/d/a.download.part", "/d/a.download"}};
  for (const auto& [partial, target] : targets) EXPECT_EQ(target_of_partial(partial), std::filesystem::path(target));
  for (const char* none : {"/d/.download", "/d/.part", "/d/x.zip", "/d/\xff\xfe.download"})
    EXPECT_FALSE(target_of_partial(none)) << none;
  for (const char* p : {"/d/a", "rel/b.tar.xz", "/x/é.zip"})
    EXPECT_EQ(target_of_partial(partial_path(p)), std::filesystem::path(p));
}

TEST(Naming, ContentRangeTotal) {
  EXPECT_EQ(content_range_total("bytes 0-9/100"), 100u);
  EXPECT_EQ(content_range_total("bytes */4096  "), 4096u);
  EXPECT_EQ(content_range_total("bytes */4096\xC2\xA0\xE3\x80\x80"), 4096u);  // no-break, ideographic space
  EXPECT_EQ(content_range_total("bytes 0-1/18446744073709551615"), UINT64_MAX);
  for (const char* none : {"bytes 0-9/*", "bytes 0-9/", "bytes 0-9/ 100", "bytes 0-9/-1", "bytes 0-9/18446744073709551616",
                           "100"})
    EXPECT_FALSE(content_range_total(none)) << none;
}

}  // namespace
}  // namespace quarn_download_plan::naming
