#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/gpu_report.hpp"

namespace quarn_zeph::gpu_report {
namespace {

TEST(CleanText, ControlsLengthAndBlanks) {
  EXPECT_EQ(clean_text("Mesa llvmpipe\n\t"), "Mesa llvmpipe");
  EXPECT_EQ(clean_text("  a\x01" "b\xC2\x85" "c\x7F  "), "abc");
  EXPECT_EQ(clean_text(std::string(300, 'd')), std::string(128, 'd'));
  // Characters, not bytes: 130 two-byte letters keep 128 of them.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(clean_text(accents).size(), 256u);
  // Trimmed after the cut: blanks at the 128th place go too.
  EXPECT_EQ(clean_text(std::string(127, 'x') + "   y"), std::string(127, 'x'));
}

TEST(ReportGpu, TagsAndLogLine) {
  foundation_testing::TempDir temp;
  ::setenv("HOME", temp.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  report_gpu(std::nullopt);
  EXPECT_TRUE(crash_reporting::scope_tags().empty());
  report_gpu(GpuDescription{"llvmpipe (LLVM 15.0.6, 256 bits)\n", "", "", true});
  const auto tags = crash_reporting::scope_tags();
  EXPECT_EQ(tags.at("gpu"), "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_FALSE(tags.contains("gpu.driver"));
  EXPECT_EQ(tags.at("gpu.software"), "true");
  report_gpu(GpuDescription{"GPU", " Mesa\x02 ", "23.2", false});
  EXPECT_EQ(crash_reporting::scope_tags().at("gpu.driver"), "Mesa 23.2");
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path()))
    if (entry.path().filename() == "info-log.json") log += foundation_testing::read_file(entry.path());
  EXPECT_NE(log.find("gpu: llvmpipe (LLVM 15.0.6, 256 bits) (driver: , software: true, fallback: false)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gpu: GPU (driver: Mesa 23.2, software: false, fallback: false)"), std::string::npos);
}

}  // namespace
}  // namespace quarn_zeph::gpu_report
