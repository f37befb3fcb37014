#include "quarn_package_manifest/manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn_store/json_library.hpp"

namespace {

using namespace std::string_literals;
using namespace quarn_package_manifest;

Manifest parse(std::string_view text) {
  auto manifest = parse_manifest_bytes(text);
  EXPECT_TRUE(manifest) << text;
  return manifest ? std::move(*manifest) : Manifest{};
}

std::vector<std::string> member_names(const quarn_store::Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

TEST(ManifestEncoding, EachEncodingRoundTripsWithItsMark) {
  const std::string text = "{\n  \"dependencies\": {\n    \"com.vorna.caf\xC3\xA9\": \"1.0.0\",\n    \"x\": \"\xF0\x9F\x98\x80\"\n  }\n}\n";
  struct Case {
    ManifestEncoding encoding;
    std::string mark;
  };
  const Case cases[] = {
      {ManifestEncoding::Utf8, ""},
      {ManifestEncoding::Utf8Bom, "\xEF\xBB\xBF"},
      {ManifestEncoding::Utf16Le, "\xFF\xFE"},
      {ManifestEncoding::Utf16Be, "\xFE\xFF"},
      {ManifestEncoding::Utf32Le, "\xFF\xFE\x00\x00"s},
      {ManifestEncoding::Utf32Be, "\x00\x00\xFE\xFF"s},
  };
  for (const Case& c : cases) {
    const std::string bytes = encode_text(c.encoding, text);
    EXPECT_EQ(bytes.substr(0, c.mark.size()), c.mark);
    EXPECT_EQ(detect_encoding(bytes), c.encoding);
    auto manifest = parse_manifest_bytes(bytes);
    ASSERT_TRUE(manifest) << static_cast<int>(c.encoding);
    EXPECT_EQ(manifest->encoding, c.encoding);
    EXPECT_EQ(manifest->text, text);
    EXPECT_EQ(encode_text(manifest->encoding, manifest->text), bytes);
  }
  // The units themselves, once: a character above U+FFFF is a surrogate pair in UTF-16.
  EXPECT_EQ(encode_text(ManifestEncoding::Utf16Le, "A\xF0\x9F\x98\x80"), "\xFF\xFE" "A\x00\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(encode_text(ManifestEncoding::Utf32Be, "A"), "\x00\x00\xFE\xFF\x00\x00\x00\x41"s);
}

TEST(ManifestEncoding, ShortFilesAndMarkPrefixes) {
  EXPECT_EQ(detect_encoding(""), ManifestEncoding::Utf8);
  EXPECT_EQ(detect_encoding("\xFF"), ManifestEncoding::Utf8);
  EXPECT_EQ(detect_encoding("\xFF\xFE"), ManifestEncoding::Utf16Le);
  EXPECT_EQ(detect_encoding("\xFF\xFE\x00"s), ManifestEncoding::Utf16Le);
  EXPECT_EQ(detect_encoding("\xFF\xFE\x00\x00"s), ManifestEncoding::Utf32Le);
  EXPECT_EQ(detect_encoding("\xFF\xFE{\x00"s), ManifestEncoding::Utf16Le);
  EXPECT_EQ(detect_encoding("\x00\x00\xFE\xFF"s), ManifestEncoding::Utf32Be);
  EXPECT_EQ(detect_encoding("\xEF\xBB\xBF"), ManifestEncoding::Utf8Bom);
}

TEST(ManifestParse, MarksAreNotContentAndErrorsAreKinds) {
  EXPECT_EQ(decode_text("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
  EXPECT_TRUE(parse_manifest_bytes("\xEF\xBB\xBF\xEF\xBB\xBF{}"));

  const auto array = parse_manifest_bytes("[1, 2]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().kind, ManifestError::Kind::NotAnObject);
  const auto broken = parse_manifest_bytes("{\"a\": }");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ManifestError::Kind::Parse);
  EXPECT_NE(broken.error().text().find("line 1"), std::string::npos) << broken.error().text();
}

TEST(ManifestDependencies, ValuesThatCountAsSet) {
  const Manifest manifest = parse(R"({"dependencies": {"null": null, "false": false, "zero": 0, "zerof": 0.0,
      "empty": "", "object": {}, "array": [], "true": true, "one": 1, "text": "1.0.0"}})");
  for (const char* unset : {"null", "false", "zero", "zerof", "empty", "absent"}) {
    EXPECT_EQ(dependency_value(manifest, unset), nullptr) << unset;
  }
  for (const char* set : {"object", "array", "true", "one", "text"}) {
    EXPECT_NE(dependency_value(manifest, set), nullptr) << set;
  }
  EXPECT_TRUE(has_dependency(manifest, "null"));
  EXPECT_FALSE(has_dependency(manifest, "absent"));

  const Manifest no_object = parse(R"({"dependencies": ["a"]})");
  EXPECT_EQ(dependencies(no_object), nullptr);
  EXPECT_FALSE(has_dependency(no_object, "a"));
}

TEST(ManifestDependencies, AddKeepsPlacesAndAppends) {
  Manifest missing = parse(R"({"name": "x", "registry": "r"})");
  add_dependency(missing, "com.a", "1.0.0");
  EXPECT_EQ(member_names(*missing.root), (std::vector<std::string>{"name", "registry", "dependencies"}));
  EXPECT_EQ((*missing.root)["dependencies"]["com.a"], "1.0.0");

  Manifest array = parse(R"({"dependencies": ["a"], "last": 1})");
  add_dependency(array, "com.a", "1.0.0");
  EXPECT_EQ(member_names(*array.root), (std::vector<std::string>{"dependencies", "last"}));
  EXPECT_EQ(member_names((*array.root)["dependencies"]), (std::vector<std::string>{"com.a"}));

  Manifest present = parse(R"({"dependencies": {"com.a": "1.0.0", "com.b": "1.0.0"}})");
  add_dependency(present, "com.a", "2.0.0");
  add_dependency(present, "com.c", "3.0.0");
  EXPECT_EQ(member_names((*present.root)["dependencies"]), (std::vector<std::string>{"com.a", "com.b", "com.c"}));
  EXPECT_EQ((*present.root)["dependencies"]["com.a"], "2.0.0");
}

TEST(ManifestDependencies, RemoveKeepsTheOrderOfTheRest) {
  Manifest manifest = parse(R"({"dependencies": {"a": "1", "b": "2", "c": "3"}})");
  EXPECT_TRUE(remove_dependency(manifest, "a"));
  EXPECT_EQ(member_names((*manifest.root)["dependencies"]), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(remove_dependency(manifest, "a"));
  Manifest none = parse(R"({"name": "x"})");
  EXPECT_FALSE(remove_dependency(none, "a"));
}

TEST(ManifestWriteFormat, PrettyWithTrailingNewline) {
  Manifest manifest = parse(R"({"dependencies":{},"list":[],"nested":{"k":[1,"caf\u00e9"]},"s":"a\"b\\c\td"})");
  EXPECT_EQ(to_json_text(manifest),
            "{\n"
            "  \"dependencies\": {},\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"k\": [\n"
            "      1,\n"
            "      \"caf\xC3\xA9\"\n"
            "    ]\n"
            "  },\n"
            "  \"s\": \"a\\\"b\\\\c\\td\"\n"
            "}\n");
}

TEST(ReplaceDependencyVersion, EditsOnlyTheValues) {
  const std::string text =
      "{\n"
      "\t\"dependencies\" : {\"com.a\"  :\t\"1.0.0\",\n"
      "    \"com.b\": \"com.a\"},\n"
      "  \"scopedRegistries\": [{\"com.a\": \"x\\\"y\"}],\n"
      "  \"other\": {\"com.a\": 5}\n"
      "}";
  const auto edited = replace_dependency_version(text, "com.a", "2.0.0");
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited,
            "{\n"
            "\t\"dependencies\" : {\"com.a\"  :\t\"2.0.0\",\n"
            "    \"com.b\": \"com.a\"},\n"
            "  \"scopedRegistries\": [{\"com.a\": \"2.0.0\"}],\n"
            "  \"other\": {\"com.a\": 5}\n"
            "}");
}

TEST(ReplaceDependencyVersion, RefusesWhatItCannotDoSafely) {
  const std::string text = R"({"dependencies": {"com.a": "1.0.0"}})";
  for (const std::string version : {"1\"0", "1\\0", "1\n0", "1\x7f", "1\xC2\x85"}) {
    EXPECT_FALSE(replace_dependency_version(text, "com.a", version)) << testing::PrintToString(version);
  }
  EXPECT_TRUE(replace_dependency_version(text, "com.a", "1.0.0-caf\xC3\xA9"));
  EXPECT_FALSE(replace_dependency_version(text, "com.b", "2.0.0"));
  EXPECT_FALSE(replace_dependency_version(R"({"dependencies": {"com.a": true}})", "com.a", "2.0.0"));
  EXPECT_FALSE(replace_dependency_version(R"(["com.a": "1"])", "com.a", "2.0.0"));
  EXPECT_FALSE(replace_dependency_version(R"({"com.a": "unclosed)", "com.a", "2.0.0"));
}

}  // namespace
