#include "quarn_zeph/templates_catalog/sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_zeph::templates_catalog {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using quarn_store::Json;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(TemplatesSettingsShape, Normalisation) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, R"({"defaultPath":"/t","sources":{}})"},
      {"[1]", R"({"defaultPath":"/t","sources":{}})"},
      {R"({"sources":"x","defaultPath":null,"a":1})", R"({"sources":{},"defaultPath":"/t","a":1})"},
      {R"({"defaultPath":"/gone","sources":{"k":1}})", R"({"defaultPath":"/gone","sources":{"k":1}})"},
  };
  for (const auto& [document, expected] : cases) {
    const std::optional<Json> value = document ? std::optional(json(*document)) : std::nullopt;
    EXPECT_EQ(quarn_store::to_json_text(ensure_templates_settings_shape(value, "/t")), expected);
  }
  EXPECT_EQ(quarn_store::to_json_text(ensure_templates_settings_shape(std::nullopt, "/t\xFF")),
            R"({"defaultPath":"/t)" "\xEF\xBF\xBD" R"(","sources":{}})");
}

using TemplateSources = quarn_testing::ConfigHomeTest;

// The four operations against `sources` order, on exact file bytes.
TEST_F(TemplateSources, RecordOperations) {
  const fs::path archive = temp / "t" / "a.tgz";
  const fs::path link = temp / "link.tgz";
  temp.write_file("t/a.tgz", "");
  fs::create_symlink(archive, link);
  const std::string a = archive.string();
  const std::string l = link.string();
  const auto forms = edit::canonical_template_path(link);
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1], archive);

  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::function<std::expected<bool, quarn_store::StoreError>()> run;
    bool written;
    std::optional<std::string> after;  // none: unchanged (or still absent)
  };
  const Json prepared = json(R"({"path":"new","signingOrganizationId":"o"})");
  const Case cases[] = {
      {"drop without sources", R"({"defaultPath":"/d"})", [&] { return drop_template_sources(config(), {archive}); },
       false, std::nullopt},
      {"drop both records, trailing separator too",
       R"({"sources":{"x":{"path":")" + a + R"(/"},"y":{"path":"/other"},"z":{"path":")" + a + R"("}}})",
       [&] { return drop_template_sources(config(), {archive}); }, true, R"({"sources":{"y":{"path":"/other"}}})"},
      {"drop does not resolve links", R"({"sources":{"x":{"path":")" + a + R"("}}})",
       [&] { return drop_template_sources(config(), {link}); }, false, std::nullopt},
      {"drop by the link's own path", R"({"sources":{"x":{"path":")" + l + R"("}}})",
       [&] { return drop_template_sources(config(), {link}); }, true, R"({"sources":{}})"},
      {"signing: no record, nothing created", R"({"sources":{}})",
       [&] { return edit::record_signing_organization(config(), forms, "o"); }, false, std::nullopt},
      {"signing: first record of the template, through the link",
       R"({"sources":{"x":{"path":")" + a + R"(","signingOrganizationId":5},"y":{"path":")" + a + R"("}}})",
       [&] { return edit::record_signing_organization(config(), forms, "o"); }, true,
       R"({"sources":{"x":{"path":")" + a + R"(","signingOrganizationId":"o"},"y":{"path":")" + a + R"("}}})"},
      {"signed: already recorded, nothing normalised", R"({"sources":{"x":{"path":")" + a +
                                                           R"(","signingOrganizationId":"o"}}})",
       [&] { return edit::record_signed_organization(config(), "k", prepared, "/d", forms, "o"); }, false,
       std::nullopt},
      {"signed: no record gets the prepared one", R"({"defaultPath":"/d"})",
       [&] { return edit::record_signed_organization(config(), "k", prepared, "/x", forms, "o"); }, true,
       R"({"defaultPath":"/d","sources":{"k":{"path":"new","signingOrganizationId":"o"}}})"},
      {"created: normalised, then the record", std::nullopt,
       [&] { return create::record_template_source(config(), "k", prepared, "/d"); }, true,
       R"({"defaultPath":"/d","sources":{"k":{"path":"new","signingOrganizationId":"o"}}})"},
      {"created: same key replaced in place", R"({"defaultPath":"/d","sources":{"k":1,"j":2}})",
       [&] { return create::record_template_source(config(), "k", json("{}"), "/x"); }, true,
       R"({"defaultPath":"/d","sources":{"k":{},"j":2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    if (c.before) put("templatesSettings", *c.before);
    const auto result = c.run();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, c.written);
    if (c.after) {
      EXPECT_EQ(read_file(document("templatesSettings")), *c.after);
    } else if (c.before) {
      EXPECT_EQ(read_file(document("templatesSettings")), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(document("templatesSettings")));
    }
  }
}

TEST(CanonicalTemplatePath, Forms) {
  EXPECT_EQ(edit::canonical_template_path("/no/such/file.tgz"), std::vector<fs::path>{"/no/such/file.tgz"});
  EXPECT_EQ(edit::canonical_template_path(std::string("/a\0b", 4)).size(), 1u);
  EXPECT_EQ(edit::canonical_template_path("/"), std::vector<fs::path>{"/"});
}

}  // namespace
}  // namespace quarn_zeph::templates_catalog
