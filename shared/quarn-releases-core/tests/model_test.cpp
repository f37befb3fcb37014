#include <gtest/gtest.h>

#include <string>
#include "quarn_store/json_library.hpp"

#include "quarn_releases_core/model.hpp"

namespace {

using namespace quarn_releases_core::model;
using quarn_releases_core::JsonValue;

template <class T>
std::string error_of(std::string_view text) {
  auto result = read_json_text<T>(text);
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().message;
}

const char* const full_release = R"({
  "__typename": "VornaRelease",
  "version": "2022.3.5f1",
  "productName": "Vorna 2022.3.5f1",
  "stream": "LTS",
  "recommended": true,
  "releaseDate": "2023-07-12T00:00:00.000Z",
  "releaseNotes": {"url": "https://notes.example/2022.3.5f1", "integrity": null, "type": "MD"},
  "skuFamily": "CLASSIC",
  "thirdPartyNotices": [{"url": "x", "type": {"nested": [1, {"deep": [null]}]}}],
  "downloads": [{
    "url": "https://dl.example/editor.tar.xz",
    "integrity": "sha256-abc",
    "platform": "LINUX",
    "architecture": "X86_64",
    "downloadSize": {"value": 1.5, "unit": "GIGABYTE"},
    "installedSize": {"value": 12, "unit": "GIGABYTE"},
    "modules": [{
      "id": "android", "url": "https://dl.example/android.tar.xz", "integrity": null,
      "name": "Android Build Support", "description": "d", "category": "PLATFORM", "slug": "android",
      "required": false, "hidden": false, "preSelected": true,
      "downloadSize": {"value": 300, "unit": "MEGABYTE"}, "installedSize": null,
      "subModules": [{"id": "android-sdk", "subModules": [{"id": "android-ndk"}],
                      "eula": [{"url": "https://eula", "label": "NDK", "message": "accept", "integrity": null}],
                      "extractedPathRename": {"from": "{VORNA_PATH}/a", "to": "{VORNA_PATH}/b"}}],
      "eula": [], "destination": "{VORNA_PATH}/PlaybackEngines", "extractedPathRename": null, "cmd": null
    }]
  }],
  "label": {"id": "l1", "labelText": "Known issue", "description": "see notes", "color": "RED", "icon": null}
})";

TEST(ReleaseRecords, ReadsAFullReleaseAndSkipsUnlistedMembersAtAnyDepth) {
  auto release = read_json_text<Release>(full_release);
  ASSERT_TRUE(release) << release.error().to_string();
  EXPECT_EQ(release->version, "2022.3.5f1");
  EXPECT_EQ(release->productName, "Vorna 2022.3.5f1");
  EXPECT_TRUE(release->recommended);
  EXPECT_EQ(release->releaseNotes, (FileReference{"https://notes.example/2022.3.5f1"}));
  ASSERT_EQ(release->downloads.size(), 1u);
  const auto& download = release->downloads[0];
  EXPECT_EQ(download.integrity, "sha256-abc");
  ASSERT_EQ(download.modules.size(), 1u);
  const auto& module = download.modules[0];
  EXPECT_TRUE(module.preSelected);
  EXPECT_EQ(module.installedSize, std::nullopt);
  EXPECT_EQ(module.destination, "{VORNA_PATH}/PlaybackEngines");
  ASSERT_EQ(module.subModules.size(), 1u);
  EXPECT_EQ(module.subModules[0].subModules.at(0).id, "android-ndk");
  EXPECT_EQ(module.subModules[0].eula.at(0).label, "NDK");
  EXPECT_EQ(module.subModules[0].extractedPathRename->to, "{VORNA_PATH}/b");
  ASSERT_TRUE(release->label);
  EXPECT_EQ(release->label->labelText, "Known issue");
  EXPECT_EQ(release->label->icon, std::nullopt);

  // The same from a parsed value, and through the writer both ways.
  auto parsed = JsonValue::parse(full_release);
  EXPECT_EQ(read_json_value<Release>(parsed), release);
  EXPECT_EQ(read_json_text<Release>(write_json_text(*release)), release);
  EXPECT_EQ(read_json_value<Release>(write_json_value(*release)), release);
}

TEST(ReleaseRecords, DefaultsAndEmptyObjects) {
  auto response = read_json_text<ReleasesApiResponse>("{}");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->results.empty());

  auto release = read_json_text<Release>(R"({"version":"2021.3.1f1"})");
  ASSERT_TRUE(release);
  EXPECT_EQ(*release, (Release{.version = "2021.3.1f1"}));

  auto size = read_json_text<DigitalValue>(" { } ");
  ASSERT_TRUE(size);
  EXPECT_EQ(quarn_releases_core::digital_value_bytes(*size), 0u);
}

TEST(ReleaseRecords, ErrorTexts) {
  struct Case {
    const char* text;
    ReadErrorKind kind;
    const char* message;
  };
  const Case release_cases[] = {
      {R"({"stream":"LTS"})", ReadErrorKind::MissingField, "missing field `version`"},
      {R"({"Version":"2022.3.5f1"})", ReadErrorKind::MissingField, "missing field `version`"},
      {R"({"version":"1.0.0f1","downloads":[{"modules":[{"url":"u"}]}]})", ReadErrorKind::MissingField,
       "missing field `id`"},
      {R"({"version":"1.0.0f1","downloads":[{"url":"a","url":"b"}]})", ReadErrorKind::DuplicateField,
       "duplicate field `url`"},
      {R"({"version":"1.0.0f1","productName":null,"productName":"x"})", ReadErrorKind::DuplicateField,
       "duplicate field `productName`"},
      {R"({"version":"1.0.0f1","label":{"description":null}})", ReadErrorKind::InvalidType,
       "invalid type: null, expected a string"},
      {R"({"version":"1.0.0f1","recommended":"yes"})", ReadErrorKind::InvalidType,
       "invalid type: a string, expected a boolean"},
      {R"({"version":"1.0.0f1","downloads":{}})", ReadErrorKind::InvalidType, "invalid type: map, expected a sequence"},
      {R"({"version":"1.0.0f1","downloads":[null]})", ReadErrorKind::InvalidType,
       "invalid type: null, expected struct Download"},
      {R"({"version":"1.0.0f1","label":"red"})", ReadErrorKind::InvalidType,
       "invalid type: a string, expected struct ReleaseLabel"},
      {R"({"version":"1.0.0f1","downloads":[{"modules":[{"id":"m","eula":{"url":"u"}}]}]})",
       ReadErrorKind::InvalidType, "invalid type: map, expected a sequence"},
      {R"({"version":"1.0.0f1","downloads":[{"downloadSize":{"value":"12"}}]})", ReadErrorKind::InvalidType,
       "invalid type: a string, expected f64"},
      {R"({"version":2022})", ReadErrorKind::InvalidType, "invalid type: a number, expected a string"},
      {R"([])", ReadErrorKind::InvalidType, "invalid type: a sequence, expected struct Release"},
      {R"(null)", ReadErrorKind::InvalidType, "invalid type: null, expected struct Release"},
  };
  for (const auto& c : release_cases) {
    auto result = read_json_text<Release>(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind, c.kind) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
  }

  EXPECT_EQ(error_of<ReleasesApiResponse>(R"({"results":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of<ReleasesApiResponse>(R"({"results":[{"version":"1.0.0f1"},{"stream":"x"}]})"),
            "missing field `version`");
}

TEST(ReleaseRecords, SyntaxErrorsCarryAPosition) {
  for (const char* text : {"", "{", R"({"version":"1.0.0f1",})", R"({"version":"1.0.0f1"} x)", "{\"version\":\"\xff\"}",
                           R"({"version":'1'})"}) {
    auto result = read_json_text<Release>(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind, ReadErrorKind::Syntax) << text;
    EXPECT_GE(result.error().line, 1u);
  }
  // Syntax errors are the program's one JSON layer's, with its texts.
  EXPECT_EQ(read_json_text<Release>(R"({"version":"1.0.0f1"} x)").error().to_string(),
            "trailing characters at line 1 column 23");
  EXPECT_EQ(read_json_text<Release>("{\"version\":\n\"\xff\"}").error().to_string(), "invalid UTF-8 at line 2 column 2");
  // A leading byte-order mark is not JSON here, as in every other document
  // of the program.
  auto marked = read_json_text<Release>("\xEF\xBB\xBF{\"version\":\"1.0.0f1\"}");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().kind, ReadErrorKind::Syntax);
  EXPECT_EQ(marked.error().to_string(), "byte order mark before the value at line 1 column 1");
  // Every syntax error says why without the parser library's own prefix.
  auto overflow = read_json_text<Release>(R"({"version":"1.0.0f1","x":1e400})");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, ReadErrorKind::Syntax);
  EXPECT_EQ(overflow.error().message.find("json.exception"), std::string::npos) << overflow.error().message;
  EXPECT_NE(overflow.error().message.find("overflow"), std::string::npos) << overflow.error().message;

  auto result = read_json_text<Release>("{\n  \"version\": \"1.0.0f1\",\n  \"stream\": null\n}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().line, 3u);
  EXPECT_EQ(result.error().to_string().rfind("invalid type: null, expected a string at line 3 column ", 0), 0u)
      << result.error().to_string();
}

TEST(ReleaseRecords, NumbersInEveryForm) {
  for (const char* value : {"12", "12.0", "1.2e1", "120E-1"}) {
    auto size = read_json_text<DigitalValue>(std::string(R"({"value":)") + value + "}");
    ASSERT_TRUE(size) << value;
    EXPECT_EQ(size->value, 12) << value;
  }
  auto huge = read_json_text<DigitalValue>(R"({"value":123456789012345678901234567890})");
  ASSERT_TRUE(huge);
  EXPECT_DOUBLE_EQ(huge->value, 1.2345678901234568e29);
}

TEST(ReleaseRecords, FromAParsedValueRepeatedKeysAreAlreadyMerged) {
  auto parsed = JsonValue::parse(R"({"url":"a","url":"b"})");
  auto download = read_json_value<Download>(parsed);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->url, "b");
  // Null is a value on this path too: catalog nodes lose their nulls first.
  auto label = read_json_value<ReleaseLabel>(JsonValue::parse(R"({"description":null})"));
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().message, "invalid type: null, expected a string");
  EXPECT_EQ(label.error().line, 0u);
}

TEST(ReleaseRecords, NestingLimit) {
  auto nested = [](std::size_t depth) {
    // Unlisted members nested depth levels deep inside a release.
    std::string text = R"({"version":"1.0.0f1","x":)";
    for (std::size_t i = 1; i < depth; ++i) text += "[";
    text += "0";
    for (std::size_t i = 1; i < depth; ++i) text += "]";
    return text + "}";
  };
  EXPECT_TRUE(read_json_text<Release>(nested(max_nesting_depth)));
  auto too_deep = read_json_text<Release>(nested(max_nesting_depth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, ReadErrorKind::TooDeep);

  // A hostile document far deeper than any stack fails cleanly, both ways.
  std::string hostile(1'000'000, '[');
  EXPECT_EQ(read_json_text<Release>(std::string(R"({"version":"1.0.0f1","x":)") + hostile).error().kind,
            ReadErrorKind::TooDeep);
  JsonValue deep = 0;
  for (int i = 0; i < 10000; ++i) deep = JsonValue::array({std::move(deep)});
  JsonValue holder = {{"version", "1.0.0f1"}, {"x", std::move(deep)}};
  EXPECT_EQ(read_json_value<Release>(holder).error().kind, ReadErrorKind::TooDeep);
}

TEST(ReleaseRecords, WriterEmitsEveryFieldInDeclaredOrder) {
  Release release{.version = "2022.3.5f1", .downloads = {Download{.architecture = "ARM64"}}};
  EXPECT_EQ(write_json_text(release),
            R"({"version":"2022.3.5f1","productName":null,"stream":"","recommended":false,"releaseDate":"",)"
            R"("releaseNotes":null,"downloads":[{"url":"","integrity":null,"platform":"","architecture":"ARM64",)"
            R"("downloadSize":null,"installedSize":null,"modules":[]}],"label":null})");
  auto back = read_json_text<Release>(write_json_text(release));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, release);
  EXPECT_FALSE(back->label);

  Module module{.id = "m", .downloadSize = DigitalValue{0.1, "KILOBYTE"}, .cmd = "install.sh"};
  EXPECT_EQ(read_json_text<Module>(write_json_text(module)), module);
}

TEST(DigitalValueBytes, Counts) {
  struct Case {
    double value;
    const char* unit;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {1.5, "KILOBYTE", 1536},
      {2, "MEGABYTE", 2097152},
      {1, "GIGABYTE", 1073741824},
      {10, "BYTE", 10},
      {3, "kilobyte", 3},
      {-1, "GIGABYTE", 0},
      {0.9, "", 0},
      {1e20, "", 18446744073709551615u},
      {16, "EXABYTE", 16},
      {std::nan(""), "KILOBYTE", 0},
      {18446744073709549568.0, "", 18446744073709549568u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn_releases_core::digital_value_bytes({c.value, c.unit}), c.bytes) << c.value << " " << c.unit;
  }
}

}  // namespace
