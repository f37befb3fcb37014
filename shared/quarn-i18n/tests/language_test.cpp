#include <gtest/gtest.h>

#include "quarn_store/document.hpp"

#include <cstdlib>

#include "quarn_i18n/i18n.hpp"
#include "quarn_i18n/language.hpp"
#include "quarn_store/config_dir.hpp"
#include "foundation_testing/temp_dir.hpp"

#include <fstream>

namespace quarn_i18n {
namespace {

std::string code_for_environment(const char* lc_all, const char* lc_messages, const char* lang) {
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  set("LC_ALL", lc_all);
  set("LC_MESSAGES", lc_messages);
  set("LANG", lang);
  return std::string(locale_code(locale_index_for_tag(system_locale_tag())));
}

TEST(LanguageChoice, SystemLocaleFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de"},  {nullptr, nullptr, "pt_BR.UTF-8", "pt_br"},
      {nullptr, nullptr, "pt_PT.UTF-8", "pt_br"}, {nullptr, nullptr, "en_GB", "en"},
      {nullptr, nullptr, "ja_JP.UTF-8", "ja_jp"}, {nullptr, nullptr, "ja", "ja_jp"},
      {nullptr, nullptr, "sv_SE.UTF-8", "en"},  {"C", nullptr, "de_DE.UTF-8", "en"},
      {"", nullptr, "de_DE.UTF-8", "de"},       {nullptr, "fr_FR@euro", "de_DE.UTF-8", "fr"},
      {nullptr, nullptr, "POSIX", "en"},        {nullptr, nullptr, ".UTF-8", "en"},
      {nullptr, nullptr, nullptr, "en"},        {nullptr, nullptr, "ru_RU.\xff", "ru"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code_for_environment(c.lc_all, c.lc_messages, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(LanguageChoice, TagMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh-TW", "zh_tw"},  {"zh-HK", "zh_tw"},   {"zh-MO", "zh_tw"},   {"zh-Hant", "zh_tw"}, {"zh-CN", "zh_cn"},
      {"zh-SG", "zh_cn"},  {"zh", "zh_cn"},      {"zh-Hans", "zh_cn"}, {"zh-Hans-TW", "zh_tw"}, {"es-419", "es"},
      {"de--DE", "en"},    {"d-DE", "en"},       {"d3-DE", "en"},      {"sr-RS", "en"},      {"KO-kr", "ko_kr"},
      {"pt-BR-x-private", "pt_br"}, {"fr-CA-toolongpiece", "en"},     {"", "en"},           {"abcd", "en"},
  };
  for (const auto& [tag, code] : cases)
    EXPECT_EQ(locale_code(locale_index_for_tag(std::string(tag))), code) << tag;
  EXPECT_EQ(locale_index_for_tag(std::nullopt), kEnglish);
  EXPECT_EQ(normalize_locale_value("sr_RS@latin"), "sr-RS");
  EXPECT_EQ(normalize_locale_value("c.UTF-8"), std::nullopt);
}

TEST(LanguageChoice, CodesMatchExactly) {
  EXPECT_TRUE(set_locale_by_code("ja_jp"));
  EXPECT_EQ(current_locale_index(), 4u);
  for (const char* refused : {"FR", "fr-FR", "fr ", "", "english"}) {
    EXPECT_FALSE(set_locale_by_code(refused)) << refused;
    EXPECT_EQ(current_locale_index(), 4u);
  }
  EXPECT_EQ(locale_index_for_code("zh_tw"), 9u);
}

}  // namespace
}  // namespace quarn_i18n

namespace quarn_i18n {
namespace {

class SavedLanguage : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    config = quarn_store::app_config_dir().value();
    std::filesystem::create_directories(config);
  }
  std::filesystem::path config;
};

TEST_F(SavedLanguage, TheSavedChoiceWinsOverTheSystemLocaleOnlyWhenItIsACode) {
  EXPECT_EQ(locale_code(initial_locale_index(config)), "de");  // no document yet
  const std::pair<const char*, const char*> documents[] = {
      {R"({"language":"fr"})", "fr"},   {R"({"language":"FR"})", "de"}, {R"({"language":"fr-FR"})", "de"},
      {R"({"language":3})", "de"},      {R"(["fr"])", "de"},            {R"({"other":"fr"})", "de"},
      {"{broken", "de"},
  };
  for (const auto& [document, expected] : documents) {
    std::ofstream(config / "languageConfig.json") << document;
    EXPECT_EQ(locale_code(initial_locale_index(config)), expected) << document;
  }
}

TEST_F(SavedLanguage, SavingWritesTheDocumentAndIgnoresIndexesOutsideTheTable) {
  save_language_choice(10);
  EXPECT_FALSE(std::filesystem::exists(config / "languageConfig.json"));
  save_language_choice(4);
  EXPECT_EQ(foundation_testing::read_file(config / "languageConfig.json"), R"({"language":"ja_jp"})");
  EXPECT_EQ(locale_code(initial_locale_index(config)), "ja_jp");
}

TEST_F(SavedLanguage, TheWriteChangesTheLanguageInPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"language":"en","other":1})", R"({"language":"fr","other":1})"},
      {R"({"other":1})", R"({"other":1,"language":"fr"})"},
      {R"(["de"])", R"({"language":"fr"})"},
      {"{broken", R"({"language":"fr"})"},
  };
  for (const auto& [before, after] : cases) {
    std::ofstream(config / "languageConfig.json") << before;
    ASSERT_TRUE(write_language_config(config, "fr"));
    EXPECT_EQ(foundation_testing::read_file(config / "languageConfig.json"), after) << before;
  }
  quarn_store::quiesce_writes();
  save_language_choice(0);
  EXPECT_EQ(foundation_testing::read_file(config / "languageConfig.json"), R"({"language":"fr"})");
}

}  // namespace
}  // namespace quarn_i18n
