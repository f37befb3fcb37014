#include "quarn_installs/saved_install.hpp"

#include <gtest/gtest.h>

#include <string>
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using Kind = SavedInstallReadError::Kind;

std::string written(const SavedInstall& saved) {
  return quarn_store::to_json_text(write_saved_install(saved));
}

TEST(SavedInstall, ReadsBothFormsAndWritesEveryMemberInOrder) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      // Only the architecture: everything else absent, written as null.
      {R"({"architecture":"x86_64"})",
       R"({"integrity":null,"size_bytes":null,"architecture":"x86_64","short_revision":null,"modules":null})"},
      // Members in any order; others skipped whatever they hold; an empty
      // architecture stays empty.
      {R"({"modules":[{"b":1,"a":{"d":2,"c":3}}],"extra":[1,{"architecture":2}],"short_revision":"abc",)"
       R"("architecture":"","size_bytes":18446744073709551615,"integrity":"sha256-x"})",
       R"({"integrity":"sha256-x","size_bytes":18446744073709551615,"architecture":"","short_revision":"abc",)"
       R"("modules":[{"b":1,"a":{"d":2,"c":3}}]})"},
      {R"({"integrity":null,"size_bytes":null,"architecture":"arm64","short_revision":null,"modules":{"b":[],"a":5.0}})",
       R"({"integrity":null,"size_bytes":null,"architecture":"arm64","short_revision":null,"modules":{"b":[],"a":5.0}})"},
      // The array form, in declared order; it may stop after the architecture.
      {R"(["md5-ab",7,"x86_64"])",
       R"({"integrity":"md5-ab","size_bytes":7,"architecture":"x86_64","short_revision":null,"modules":null})"},
      {R"([null,null,"arm64","f00d",{"z":true,"y":null}])",
       R"({"integrity":null,"size_bytes":null,"architecture":"arm64","short_revision":"f00d","modules":{"z":true,"y":null}})"},
  };
  for (const auto& c : cases) {
    auto saved = read_saved_install_text(c.text);
    ASSERT_TRUE(saved) << c.text << ": " << saved.error().to_string();
    EXPECT_EQ(written(*saved), c.written) << c.text;
    // The parsed value reads the same.
    auto from_value = read_saved_install(*quarn_store::parse_json(c.text));
    ASSERT_TRUE(from_value) << c.text;
    EXPECT_EQ(*from_value, *saved) << c.text;
  }
}

TEST(SavedInstall, ReadFailuresNameTheCauseAndThePlace) {
  struct Case {
    std::string text;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {R"({"architecture":"x86_64","size_bytes":-1})", Kind::InvalidValue,
       "invalid value: integer `-1`, expected u64 for `size_bytes` at line 1 column 41"},
      {R"({"size_bytes":1.5,"architecture":"x"})", Kind::InvalidType,
       "invalid type: floating point, expected u64 for `size_bytes` at line 1 column 18"},
      {R"({"size_bytes":1e3,"architecture":"x"})", Kind::InvalidType,
       "invalid type: floating point, expected u64 for `size_bytes` at line 1 column 18"},
      // Past the unsigned 64-bit range.
      {R"({"size_bytes":18446744073709551616,"architecture":"x"})", Kind::InvalidType,
       "invalid type: floating point, expected u64 for `size_bytes` at line 1 column 35"},
      {R"({"size_bytes":"12","architecture":"x"})", Kind::InvalidType,
       "invalid type: a string, expected u64 for `size_bytes` at line 1 column 18"},
      {R"({"architecture":null})", Kind::InvalidType,
       "invalid type: null, expected a string for `architecture` at line 1 column 20"},
      {R"({"integrity":5,"architecture":"x"})", Kind::InvalidType,
       "invalid type: integer `5`, expected a string for `integrity` at line 1 column 15"},
      // A known member twice fails even with equal values.
      {R"({"architecture":"x86_64","architecture":"x86_64"})", Kind::DuplicateMember,
       "duplicate member `architecture` at line 1 column 39"},
      {"{\n  \"integrity\": \"md5-ab\"\n}", Kind::MissingMember, "missing member `architecture` at line 3 column 1"},
      {R"(["md5-ab",7])", Kind::InvalidLength,
       "invalid length 2, expected struct SavedInstall with 5 elements at line 1 column 12"},
      {R"([])", Kind::InvalidLength,
       "invalid length 0, expected struct SavedInstall with 5 elements at line 1 column 2"},
      {R"([null,null,"x",null,null,null])", Kind::InvalidLength,
       "invalid length: more than 5 elements, expected struct SavedInstall with 5 elements at line 1 column 29"},
      {R"("x86_64")", Kind::InvalidType, "invalid type: a string, expected struct SavedInstall at line 1 column 8"},
      {R"(null)", Kind::InvalidType, "invalid type: null, expected struct SavedInstall at line 1 column 4"},
      {R"({"architecture":"x")", Kind::Syntax, "unexpected end of input at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto saved = read_saved_install_text(c.text);
    ASSERT_FALSE(saved) << c.text;
    EXPECT_EQ(saved.error().kind, c.kind) << c.text;
    EXPECT_EQ(saved.error().to_string(), c.error) << c.text;
  }

  // From a parsed value the cause is the same and no place is claimed.
  auto from_value = read_saved_install(*quarn_store::parse_json(R"({"architecture":"x","size_bytes":-1})"));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().to_string(), "invalid value: integer `-1`, expected u64 for `size_bytes`");
}

TEST(SavedInstall, WrittenInsideAnIndentedDocument) {
  SavedInstall saved;
  saved.integrity = "sha256-abc";
  saved.size_bytes = 42;
  saved.architecture = "x86_64";
  saved.modules = *quarn_store::parse_json(R"([{"id":"m","subModules":[]}])");
  quarn_store::Json document = quarn_store::Json::object();
  document["saved"] = write_saved_install(std::optional<SavedInstall>(saved));
  document["none"] = write_saved_install(std::optional<SavedInstall>());
  EXPECT_EQ(quarn_store::to_json_text_indented(document),
            "{\n"
            "  \"saved\": {\n"
            "    \"integrity\": \"sha256-abc\",\n"
            "    \"size_bytes\": 42,\n"
            "    \"architecture\": \"x86_64\",\n"
            "    \"short_revision\": null,\n"
            "    \"modules\": [\n"
            "      {\n"
            "        \"id\": \"m\",\n"
            "        \"subModules\": []\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"none\": null\n"
            "}");
  // And it reads back from that text as the same record.
  auto back = read_saved_install(document["saved"]);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, saved);
}

}  // namespace
}  // namespace quarn_installs
