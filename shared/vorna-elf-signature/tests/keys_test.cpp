#include <gtest/gtest.h>

#include "vorna_elf_signature/keys.hpp"

namespace ves = vorna_elf_signature;

TEST(TrustedKeys, BuiltinListIsEmptyAndTheTableFormatParses) {
  auto builtin = ves::builtin_trusted_keys();
  ASSERT_TRUE(builtin.has_value());
  EXPECT_TRUE(builtin->empty());

  auto keys = ves::parse_key_table("00112233445566778899aabbccddeeff 3059 0 cli editor\n\n"
                                   "ffeeddccbbaa99887766554433221100 30 1\n");
  ASSERT_TRUE(keys.has_value()) << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_TRUE((*keys)[0].may_sign_product("cli"));
  EXPECT_FALSE((*keys)[0].may_sign_product("quarn"));
  EXPECT_TRUE((*keys)[1].revoked);
  EXPECT_FALSE((*keys)[1].may_sign_product("")) << "an empty product list allows none";
  EXPECT_FALSE(ves::parse_key_table("0011 3059 0 cli").has_value());
}

TEST(TrustedKeys, PayloadAttributeLookup) {
  ves::payload::Payload payload{{{"product", "cli"}, {"hardened", "1"}}};
  EXPECT_EQ(payload.attribute("hardened"), std::optional<std::string>("1"));
  EXPECT_FALSE(payload.attribute("missing").has_value());
}
