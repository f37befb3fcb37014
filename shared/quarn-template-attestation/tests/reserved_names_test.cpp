#include "quarn_template_attestation/reserved_names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ReservedNames, DeviceNamesInAnyCase) {
  const struct {
    std::string_view name;
    bool reserved;
  } cases[] = {
      {"CON", true},       {"con", true},          {"Con.txt", true},      {"nul.tar.gz", true},
      {"PRN", true},       {"aux", true},          {"COM1", true},         {"com9.log", true},
      {"LPT9", true},      {"lpt1", true},         {"COM0", false},        {"LPT0", false},
      {"COM10", false},    {"COM", false},         {"LPT", false},         {"CONSOLE", false},
      {"CON ", false},     {".CON", false},        {"", false},            {"COM\xC2\xB9", false},
      {"game", false},     {"AUX.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn_template_attestation::is_windows_reserved_name(c.name), c.reserved) << c.name;
  }
}

}  // namespace
