#include "quarn_releases/module_command.hpp"

#include <gtest/gtest.h>

namespace quarn_releases {
namespace {

TEST(ModuleCommand, ThePlaceholderGoesAndWhatIsLeftIsTrimmed) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{FILENAME}", std::nullopt},
      {"\"{FILENAME}\"  ", std::nullopt},
      {"{FILENAME} /S /D=x", "/S /D=x"},
      {"  \"{FILENAME}\" --quiet ", "--quiet"},
      {"--passive --norestart", "--passive --norestart"},
      {std::string("--a\0b", 5), std::nullopt},
  };
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(normalize_module_command(cmd), expected) << cmd.value_or("<none>");
}

}  // namespace
}  // namespace quarn_releases
