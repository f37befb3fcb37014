#include "quarn_projects/record_updates.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class RecordUpdatesTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
  }
  Connection writer() {
    auto connection = open_project_registry();
    EXPECT_TRUE(connection);
    return std::move(*connection);
  }
};

TEST_F(RecordUpdatesTest, FieldEditsSetRemoveAndKeepUnknownKeysInPlace) {
  put_row("/p", R"({"title":"T","corvaneOrgId":"c","vcsConfigurationPath":"x","custom":1,"last":2})");
  auto connection = writer();
  ASSERT_TRUE(set_project_fields(connection, "/p",
                                 {{"vcsProvider", "git"}, {"vcsConfigurationPath", ""}, {"organizationName", nullptr}}));
  EXPECT_EQ(row_data("/p"),
            R"({"title":"T","corvaneOrgId":"c","vcsProvider":"git","custom":1,"last":2,"organizationName":null})");
  EXPECT_EQ(set_project_fields(connection, "/none", {{"a", 1}}).error().text(), kNotInRegistry);
}

TEST_F(RecordUpdatesTest, NonObjectRowsPerOperation) {
  put_row("/arr", "[1]");
  put_row("/str", R"("s")");
  put_row("/null", "null");
  auto connection = writer();
  for (const char* path : {"/arr", "/str"}) {
    EXPECT_EQ(set_project_favorite(path, true).error().text(), kNotAnObject) << path;
    EXPECT_EQ(touch_last_modified(path).error().text(), kNotAnObject) << path;
  }
  EXPECT_EQ(set_project_fields(connection, "/null", {{"a", 1}}).error().text(), kNotAnObject);
  ASSERT_TRUE(set_project_favorite("/null", true));
  EXPECT_EQ(row_data("/null"), R"({"isFavorite":true})");
  ASSERT_TRUE(update_project_data(connection, "/arr", {"x"}));
  EXPECT_EQ(row_data("/arr"), "[1]");
  EXPECT_EQ(row_data("/str"), R"("s")");
}

TEST_F(RecordUpdatesTest, VersionAndOpenRules) {
  put_row("/p", R"({"version":"1.0.0f1","changeset":"c1","architecture":"arm64"})");
  ASSERT_TRUE(set_project_version("/p", "2.0.0f1", std::nullopt));
  EXPECT_EQ(row_data("/p"), R"({"version":"2.0.0f1","changeset":"c1","architecture":"unknown"})");

  struct Case {
    const char* version;
    ChangesetInfo info;
    std::optional<std::string> architecture;
    const char* expected;  // the record without lastModified
  } cases[] = {
      {"2.0.0f1", ChangesetInfo::no_information(), std::nullopt,
       R"({"version":"2.0.0f1","changeset":"c1","architecture":"unknown"})"},
      {"2.0.0f1", ChangesetInfo::of(std::nullopt), "x86_64", R"({"version":"2.0.0f1","architecture":"x86_64"})"},
      {"3.0.0f1", ChangesetInfo::no_information(), "", R"({"version":"3.0.0f1","architecture":"unknown"})"},
      {"3.0.0f1", ChangesetInfo::of("new"), std::nullopt,
       R"({"version":"3.0.0f1","changeset":"new","architecture":"unknown"})"},
      {"", ChangesetInfo::of("ignored"), "ignored", R"({"version":"2.0.0f1","changeset":"c1","architecture":"unknown"})"},
  };
  for (const auto& c : cases) {
    put_row("/p", R"({"version":"2.0.0f1","changeset":"c1","architecture":"unknown"})");
    ASSERT_TRUE(record_project_open("/p", c.version, c.info, c.architecture));
    auto value = *quarn_store::parse_json(row_data("/p"));
    ASSERT_TRUE(value.contains("lastModified"));
    EXPECT_GT(value["lastModified"].get<std::int64_t>(), 1'600'000'000'000);
    value.erase("lastModified");
    EXPECT_EQ(quarn_store::to_json_text(value), c.expected) << c.version;
  }
}

TEST_F(RecordUpdatesTest, RemovingMembersSwapsTheLastIntoPlace) {
  put_row("/p", R"({"title":"T","cloudProjectId":"c","path":"/p","organizationId":"o","version":"v"})", 5);
  auto connection = writer();
  ASSERT_TRUE(update_project_data(connection, "/p", {"cloudProjectId", "organizationId", "absent"}));
  EXPECT_EQ(row_data("/p"), R"({"title":"T","version":"v","path":"/p"})");
  EXPECT_NE(sql("SELECT updated_at FROM projects;"), "5\n");
}

TEST_F(RecordUpdatesTest, TemplateSources) {
  put_row("/p", R"({"asTemplateSrc":"old"})");
  put_row("/q", R"({"asTemplateSrc":["t1",3,"t2"]})");
  EXPECT_EQ(add_template_source("/none", "t1"), false);
  EXPECT_EQ(add_template_source("/p", "t1"), true);
  EXPECT_EQ(add_template_source("/p", "t1"), true);
  EXPECT_EQ(row_data("/p"), R"({"asTemplateSrc":["t1"]})");
  EXPECT_EQ(clear_template_sources({}), false);
  EXPECT_EQ(clear_template_sources({"nobody"}), false);
  EXPECT_EQ(clear_template_sources({"t1"}), true);
  EXPECT_EQ(row_data("/p"), R"({"asTemplateSrc":[]})");
  EXPECT_EQ(row_data("/q"), R"({"asTemplateSrc":[3,"t2"]})");
}
