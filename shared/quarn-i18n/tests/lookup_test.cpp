#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarn_i18n/i18n.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_i18n {
namespace {

using foundation_testing::TempDir;

// Cases that need bundle files beside the executable run in a copy of this
// test program placed in a temporary folder with its own assets.
class InstalledCopyChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUARN_I18N_COPY") == nullptr) GTEST_SKIP() << "runs inside an installed copy only";
  }
  static std::filesystem::path assets() { return *executable_dir() / "assets" / "i18n"; }
};

void run_in_copy(const std::string& test, const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir folder;
  std::filesystem::create_directories(folder / "bin");
  const auto copy = folder / "bin" / "i18n_tests";
  std::filesystem::copy_file(foundation_testing::self_executable(), copy);
  for (const auto& [relative, content] : files) folder.write_file("bin/assets/i18n/" + relative, content);
  std::vector<std::string> environment{"QUARN_I18N_COPY=1", "PATH=/usr/bin:/bin"};
  const auto result = foundation_testing::run_child(
      {.argv = {copy.string(), "--gtest_filter=InstalledCopyChild." + test}, .environment = environment});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(TextLookup, EnglishFromTheExecutableAndKeysWhereTextsAreMissing) {
  EXPECT_EQ(current_locale_index(), kEnglish);
  EXPECT_EQ(translate("common:CANCEL"), "Cancel");
  EXPECT_EQ(translate("no colon at all"), "no colon at all");
  EXPECT_EQ(translate("nowhere:TITLE"), "nowhere:TITLE");
  EXPECT_EQ(translate("common:NO_SUCH_KEY"), "common:NO_SUCH_KEY");
  EXPECT_EQ(translate(":X"), ":X");
  set_current_locale_index(3);  // fr, with no French files anywhere
  EXPECT_EQ(translate("common:CANCEL"), "Cancel");
  set_current_locale_index(99);  // clamped to the last row
  EXPECT_EQ(locale_code(current_locale_index()), "zh_tw");
  EXPECT_EQ(translate("common:CANCEL"), "Cancel");
}

TEST(TextLookup, LocaleTable) {
  const char* codes[] = {"de", "en", "es", "fr", "ja_jp", "ko_kr", "pt_br", "ru", "zh_cn", "zh_tw"};
  const char* tags[] = {"de-DE", "en-US", "es-ES", "fr-FR", "ja-JP", "ko-KR", "pt-BR", "ru-RU", "zh-CN", "zh-TW"};
  for (std::size_t i = 0; i < kLocaleCount; ++i) {
    EXPECT_EQ(locale_code(i), codes[i]);
    EXPECT_EQ(locale_tag(i), tags[i]);
  }
  EXPECT_EQ(embedded_namespaces().size(), 24u);
}

TEST(TextLookup, EveryEmbeddedNamespaceParses) {
  // A broken embedded bundle would silently show keys: each non-empty one must parse.
  std::size_t with_texts = 0;
  for (const auto name : embedded_namespaces()) with_texts += load_bundle("en", name)->texts.empty() ? 0 : 1;
  EXPECT_GE(with_texts, 17u);
  EXPECT_TRUE(load_bundle("de", "common")->texts.empty());
}

TEST(TextLookup, BundleFormat) {
  EXPECT_EQ(parse_bundle(R"({"A":"a","N":1,"O":{"B":"b"},"L":["x"],"Z":null,"T":true})").texts,
            (std::unordered_map<std::string, std::string>{{"A", "a"}}));
  for (const char* bad : {"[]", "\"text\"", "{\"A\":\"a\"} trailing", "{broken", ""})
    EXPECT_TRUE(parse_bundle(bad).texts.empty()) << bad;
  // Read like every other JSON document of the program: a repeated key keeps
  // its last text, and a byte-order mark, invalid UTF-8 or nesting past the
  // limit is not JSON.
  EXPECT_EQ(parse_bundle(R"({"A":"a","B":"b","A":"c"})").texts,
            (std::unordered_map<std::string, std::string>{{"A", "c"}, {"B", "b"}}));
  // The object itself is the first of the 128 levels allowed.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse_bundle(R"({"A":"a","D":)" + deep + "}").texts.size(), 1u);
  for (const std::string& refused : {std::string("\xEF\xBB\xBF{\"A\":\"a\"}"), std::string("{\"A\":\"\xC0\xAF\"}"),
                                     R"({"A":"a","D":[)" + deep + "]}"})
    EXPECT_TRUE(parse_bundle(refused).texts.empty()) << testing::PrintToString(refused);
  // A NUL byte after the value is trailing text like any other, not an end of input.
  using namespace std::string_literals;
  for (const std::string& with_nul : {"{\"A\":\"x\"}\0"s, "{\"A\":\"x\"}\0junk"s, "{\"A\":\"x\"} \0"s})
    EXPECT_TRUE(parse_bundle(with_nul).texts.empty()) << testing::PrintToString(with_nul);
}

TEST(TextLookup, ConcurrentFirstLoadsShareOneBundle) {
  std::shared_ptr<const Bundle> a, b;
  {
    std::jthread first([&] { a = load_bundle("en", "install"); });
    std::jthread second([&] { b = load_bundle("en", "install"); });
  }
  EXPECT_EQ(a->texts, b->texts);
  EXPECT_EQ(load_bundle("en", "install").get(), load_bundle("en", "install").get());
}

TEST(TextLookup, PlaceholderFilling) {
  struct Case {
    std::string text;
    Args args;
    std::string expected;
  };
  // Texts come from a namespace that has no bundle, so the key is the text.
  const Case cases[] = {
      {"x:Hello {{name}}!", {{"name", "Ann"}}, "x:Hello Ann!"},
      {"x:Hello {{ name\t}}!", {{"name", "Ann"}}, "x:Hello Ann!"},
      {"x:Hello {{\u00a0name\u3000}}!", {{"name", "Ann"}}, "x:Hello Ann!"},
      {"x:Hello {{other}}", {{"name", "Ann"}}, "x:Hello {{other}}"},
      {"x:Open {{name", {{"name", "Ann"}}, "x:Open {{name"},
      {"x:{{name}} and {{name}}", {{"name", "{{name}}"}}, "x:{{name}} and {{name}}"},
      {"x:{{name}}", {{"name", "first"}, {"name", "second"}}, "x:first"},
      {"x:{{a}}{{b}}", {{"a", "1"}, {"b", "2"}}, "x:12"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_with_args(c.text, c.args), c.expected) << c.text;
}

TEST(TextLookup, PluralSuffixes) {
  struct Case {
    std::size_t locale;
    std::vector<std::uint64_t> counts;
    std::string_view suffix;
  };
  const Case cases[] = {
      {7, {1, 21, 101}, "_one"},        {7, {2, 3, 4, 22}, "_few"},  {7, {0, 5, 11, 12, 13, 14, 111, 112}, "_many"},
      {3, {0, 1}, "_one"},              {3, {2}, "_other"},          {6, {0, 1}, "_one"},
      {4, {1, 0}, "_other"},            {1, {1}, "_one"},            {1, {0, 2}, "_other"},
      {0, {1}, "_one"},                 {9, {1}, "_other"},
  };
  for (const auto& c : cases) {
    set_current_locale_index(c.locale);
    for (const auto n : c.counts) EXPECT_EQ(plural_suffix(n), c.suffix) << locale_code(c.locale) << " " << n;
  }
}

TEST_F(InstalledCopyChild, FilesBesideTheExecutable) {
  set_current_locale_index(3);
  EXPECT_EQ(translate("common:CANCEL"), "Annuler");
  EXPECT_EQ(translate("common:CLOSE"), "Close");  // the rest of the namespace still English
  EXPECT_EQ(translate("extra:A:B"), "two colons");
  set_current_locale_index(kEnglish);
  EXPECT_EQ(translate("install:ONLY"), "replaced");  // an English file replaces the embedded bundle
  EXPECT_EQ(translate("common:CANCEL"), "Cancel");   // ignored files leave the embedded bundle in use
  // An empty bundle is cached: a file that appears later is not read.
  EXPECT_EQ(translate("late:KEY"), "late:KEY");
  std::filesystem::create_directories(assets() / "en");
  std::ofstream(assets() / "en" / "late.json") << R"({"KEY":"now here"})";
  EXPECT_EQ(translate("late:KEY"), "late:KEY");
}

TEST(TextLookup, FilesBesideTheExecutable) {
  run_in_copy("FilesBesideTheExecutable", {{"fr/common.json", R"({"CANCEL":"Annuler"})"},
                                           {"en/extra.json", R"({"A:B":"two colons"})"},
                                           {"en/install.json", R"({"ONLY":"replaced"})"},
                                           {"en/common.json", R"({"CANCEL":1,"OK":{"x":"y"}})"}});
}

TEST_F(InstalledCopyChild, BrokenEnglishFilesAreIgnored) {
  for (const auto name : {"common", "download", "project", "install", "templates", "welcome"}) {
    EXPECT_FALSE(load_bundle("en", name)->texts.empty()) << name;
  }
  EXPECT_EQ(translate("common:CANCEL"), "Cancel");
}

TEST(TextLookup, BrokenEnglishFilesAreIgnored) {
  run_in_copy("BrokenEnglishFilesAreIgnored", {{"en/common.json", "{}"},
                                               {"en/download.json", "[\"CANCEL\"]"},
                                               {"en/project.json", "{\"A\": 1, \"B\": 2}"},
                                               {"en/install.json", "{broken"},
                                               {"en/templates.json", "{\"A\": \"\xff\xfe\"}"},
                                               {"en/welcome.json", std::string("{\"A\":\"x\"}\0junk", 14)}});
}

TEST_F(InstalledCopyChild, NulAfterTheValueReadsAsEmpty) {
  EXPECT_EQ(translate("nul:A"), "nul:A");
  EXPECT_EQ(translate("trailing:A"), "trailing:A");
}

TEST(TextLookup, NulAfterTheValueReadsAsEmpty) {
  run_in_copy("NulAfterTheValueReadsAsEmpty",
              {{"en/nul.json", std::string("{\"A\":\"x\"}\0", 10)}, {"en/trailing.json", std::string("{\"A\":\"x\"}\0junk", 14)}});
}

TEST_F(InstalledCopyChild, PluralFallbacks) {
  set_current_locale_index(7);
  EXPECT_EQ(translate_plural("count:FILES", 3, {{"count", "3"}}), "3 files (other)");
  EXPECT_EQ(translate_plural("count:FILES", 1, {{"count", "1"}}), "1 file");
  EXPECT_EQ(translate_plural("count:NONE", 3, {}), "count:NONE_few");
}

TEST(TextLookup, PluralFallbacks) {
  run_in_copy("PluralFallbacks", {{"en/count.json", R"j({"FILES_one":"{{count}} file","FILES_other":"{{count}} files (other)"})j"}});
}

}  // namespace
}  // namespace quarn_i18n

namespace quarn_i18n {
namespace {

// Every key the program quotes resolves in English to a text, never to the
// key itself: a missing text would show the raw key in the window.
TEST(TextLookup, EveryQuotedKeyHasAnEnglishText) {
  set_current_locale_index(kEnglish);
  std::ifstream list(QUARN_I18N_QUOTED_KEYS);
  ASSERT_TRUE(list) << QUARN_I18N_QUOTED_KEYS;
  std::size_t checked = 0;
  for (std::string key; std::getline(list, key);) {
    if (key.empty() || key.front() == '#') continue;
    ++checked;
    const std::string text = translate(key);
    if (text != key) continue;
    EXPECT_NE(translate_plural(key, 1, {}), key + "_one") << key;
    EXPECT_NE(translate_plural(key, 2, {}), key + "_other") << key;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quarn_i18n
