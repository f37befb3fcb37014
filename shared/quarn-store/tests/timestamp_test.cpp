#include "quarn_store/timestamp.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

TEST(ParseTimestampMillis, Grammar) {
  constexpr std::int64_t kTen = 1709287200000;  // 2024-03-01T10:00Z
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-02-29", 1709164800000},
      {"1970-01-01", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2000-02-29", 951782400000},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-03-01T10:00", kTen},
      {"2024-03-01 10:00:00Z", kTen},
      {"2024-03-01t10:00", std::nullopt},
      {"2024-03-01T10:00:00z", kTen},
      {"2024-03-01T10:00:00+01:00", kTen - 3'600'000},
      {"2024-03-01T10:00:00+0100", kTen - 3'600'000},
      {"2024-03-01T10:00:00+01", kTen - 3'600'000},
      {"2024-03-01T10:00-02:30", kTen + 9'000'000},
      {"2024-03-01T10:00:00.1234Z", kTen + 123},
      {"2024-03-01T10:00:00.5", kTen + 500},
      {"2024-03-01T10:00:00.Z", std::nullopt},
      {"2024-03-01T10:00.5", std::nullopt},
      {"2024-03-01T24:00", std::nullopt},
      {"2024-03-01T10:60", std::nullopt},
      {"2024-03-01T10:00:60", std::nullopt},
      {"2024-03-01T10:00:00+1", std::nullopt},
      {"2024-03-01T10:00:00+24", std::nullopt},
      {"2024-03-01T10:00:00+01:60", std::nullopt},
      {"2024-03-01T10:00x", std::nullopt},
      {"2024-03-01T", std::nullopt},
      {"2024-03-01x", std::nullopt},
      {" 2024-03-01 ", 1709251200000},
      {"\xE3\x80\x80" "2024-03-01\t", 1709251200000},
      {"24-03-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_timestamp_millis(text), expected) << text;
}

using SettingsFile = foundation_testing::TempDirTest;

TEST_F(SettingsFile, OneMemberOfTheOverrides) {
  EXPECT_EQ(read_settings_file_field(temp.path(), "cloudEnvironment"), std::nullopt);
  temp.write_file("Settings", R"({"cloudEnvironment":"staging","servicesUrlInterval":60})");
  EXPECT_EQ(to_json_text(*read_settings_file_field(temp.path(), "cloudEnvironment")), R"("staging")");
  EXPECT_EQ(to_json_text(*read_settings_file_field(temp.path(), "servicesUrlInterval")), "60");
  EXPECT_EQ(read_settings_file_field(temp.path(), "missing"), std::nullopt);
  for (const char* content : {R"(["cloudEnvironment"])", "{cloudEnvironment", ""}) {
    temp.write_file("Settings", content);
    EXPECT_EQ(read_settings_file_field(temp.path(), "cloudEnvironment"), std::nullopt) << content;
  }
}

}  // namespace
}  // namespace quarn_store
