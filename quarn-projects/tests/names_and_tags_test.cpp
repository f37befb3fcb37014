#include "quarn_projects/names_and_tags.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/seam.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;
using quarn_store::Json;

namespace {

using NameKind = ProjectNameProblem::Kind;
using PathKind = NewProjectPathProblem::Kind;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ProjectName, Rules) {
  const std::optional<ProjectNameProblem> ok;
  const ProjectNameProblem too_long{NameKind::NameTooLong, 223};
  const ProjectNameProblem invalid{NameKind::InvalidName};
  const ProjectNameProblem reserved{NameKind::ReservedName};
  const struct {
    std::string name;
    std::optional<ProjectNameProblem> problem;
  } cases[] = {
      {std::string(223, 'a'), ok},
      {std::string(224, 'a'), too_long},
      {" " + std::string(223, 'a'), too_long},
      {repeat("\xC3\xA9", 112), too_long},
      {repeat("\xC3\xA9", 111), ok},
      {"", ok},
      {" game", invalid},
      {"game ", invalid},
      {"game.", invalid},
      {".game", ok},
      {"game.final", ok},
      {"CON", reserved},
      {"con", reserved},
      {"Con.txt", reserved},
      {"LPT9", reserved},
      {"COM1.txt", reserved},
      {"CON.", reserved},
      {"CON?", invalid},
      {"COM0", ok},
      {"COM10", ok},
      {"CONSOLE", ok},
      {"LPT", ok},
      {"50%", invalid},
      {"a`b", invalid},
      {"a\tb", invalid},
      {"a|b", invalid},
      {"a:b", invalid},
      {"#!~&\xC3\xA9\x7F", ok},
  };
  for (const auto& c : cases) EXPECT_EQ(check_project_name(c.name), c.problem) << c.name;
}

TEST(NewProjectPath, Rules) {
  const std::optional<NewProjectPathProblem> ok;
  EXPECT_EQ(check_new_project_path("/home/alice/projects", "game", 0), ok);
  EXPECT_EQ(check_new_project_path("", std::string(5000, 'a'), 0), ok);
  // Location, "/" and name: 4096 bytes pass the first rule, 4097 do not.
  EXPECT_EQ(check_new_project_path(std::string(4090, 'l'), "abcde", 0),
            (NewProjectPathProblem{PathKind::FullPathTooLong}));
  EXPECT_EQ(check_new_project_path(std::string(4091, 'l'), "abcde", 0),
            (NewProjectPathProblem{PathKind::PathTooLong, 4096}));
  // 4000 bytes with room for 200 more does not fit; the name's own 32 do.
  EXPECT_EQ(check_new_project_path(std::string(3995, 'l'), "game", 200),
            (NewProjectPathProblem{PathKind::FullPathTooLong}));
  EXPECT_EQ(check_new_project_path(std::string(3995, 'l'), "game", 0), ok);
  EXPECT_EQ(check_new_project_path(std::string(4054, 'l'), "game", 0), ok);
  EXPECT_EQ(check_new_project_path(std::string(4055, 'l'), "game", 0),
            (NewProjectPathProblem{PathKind::FullPathTooLong}));
  for (const std::string& location : {std::string("/a:b"), std::string("/50%"), std::string("/a`b"),
                                     std::string("/with\0nul", 9)}) {
    EXPECT_EQ(check_new_project_path(location, "game", 0), (NewProjectPathProblem{PathKind::InvalidCharacters}))
        << location;
  }
  EXPECT_EQ(check_new_project_path("/a\\b*?", "game", 0), ok);
  EXPECT_EQ(check_new_project_path("/a:b", "", 0), (NewProjectPathProblem{PathKind::InvalidCharacters}));
}

TEST(Tag, NormalForm) {
  const struct {
    std::string text;
    std::string tag;
  } cases[] = {
      {"  Work  In\tProgress ", "work inprogress"},
      {"A,B", "ab"},
      {"    ", ""},
      {"****", ""},
      {"\"x*,/:<>?\\|\x7F\x01y", "xy"},
      {std::string(60, 'Q'), std::string(50, 'q')},
      {repeat("\xF0\x9F\x98\x80", 26), repeat("\xF0\x9F\x98\x80", 25)},
      {std::string(49, 'a') + repeat("\xF0\x9F\x98\x80", 1), std::string(49, 'a')},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {std::string(49, 'a') + " b", std::string(49, 'a')},
      {"\xC2\xA0" "Caf\xC3\x89\xE3\x80\x80\xE3\x80\x80" "bar\xEF\xBB\xBF", "caf\xC3\xA9 bar"},
      {"\xC4\xB0", "i\xCC\x87"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tag(c.text), c.tag) << c.text;
}

TEST(TagList, NormalisedUniqueAndSorted) {
  EXPECT_EQ(normalize_tag_list({"b", "B ", "", "a", "**", "ab", "\xC3\xA9", "Z"}),
            (std::vector<std::string>{"a", "ab", "b", "z", "\xC3\xA9"}));
}

TEST(TagList, TheInstalledSorterOrders) {
  ASSERT_TRUE(seam::install({.tag_sorter = [](const std::string& a, const std::string& b) { return a > b; }}));
  EXPECT_EQ(normalize_tag_list({"a", "c", "b"}), (std::vector<std::string>{"c", "b", "a"}));
}

class TagsTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
  }
};

TEST_F(TagsTest, StoresTheFirstFiftyOfTheSortedList) {
  put_row("/p", R"({"title":"P","tags":["old"],"isFavorite":true})", 1);
  std::vector<std::string> tags;
  for (int i = 59; i >= 0; --i) tags.push_back("Tag" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  ASSERT_EQ(set_project_tags("/p", tags), true);
  Json expected = Json::array();
  for (int i = 0; i < 50; ++i) expected.push_back("tag" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(row_data("/p"), R"({"title":"P","tags":)" + quarn_store::to_json_text(expected) + R"(,"isFavorite":true})");
  EXPECT_NE(sql("SELECT updated_at FROM projects WHERE path = '/p';"), "1\n");

  ASSERT_EQ(set_project_tags("/p", {"x", " X", "", "y"}), true);
  EXPECT_EQ(row_data("/p"), R"({"title":"P","tags":["x","y"],"isFavorite":true})");
  ASSERT_EQ(set_project_tags("/p", {}), true);
  EXPECT_EQ(row_data("/p"), R"({"title":"P","tags":[],"isFavorite":true})");

  put_row("/n", "null");
  ASSERT_EQ(set_project_tags("/n", {"a"}), true);
  EXPECT_EQ(row_data("/n"), R"({"tags":["a"]})");
  put_row("/s", R"("text")");
  EXPECT_EQ(set_project_tags("/s", {"a"}).error().full_text(), kNotAnObject);
  EXPECT_EQ(row_data("/s"), R"("text")");

  EXPECT_EQ(set_project_tags("/none", {"a"}), false);
  EXPECT_EQ(sql("SELECT count(*) FROM projects WHERE path = '/none';"), "0\n");
}

// Another program holds the write lock while it changes the same record:
// the tags wait for it and are written over its change, not instead of it.
TEST_F(TagsTest, WaitsForAnotherWriterAndLosesNothing) {
  put_row("/p", R"({"title":"P"})");
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  ASSERT_TRUE(other.send("BEGIN IMMEDIATE;\n"
                         "UPDATE projects SET data = json_set(data, '$.isFavorite', json('true')) WHERE path = '/p';\n"
                         "SELECT 'locked';\n"));
  ASSERT_TRUE(other.wait_for("locked"));
  std::atomic<bool> done = false;
  std::expected<bool, ChainedError> result = false;
  std::thread writer([&] {
    result = set_project_tags("/p", {"Busy"});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(other.send("COMMIT;\n"));
  EXPECT_EQ(other.finish(), 0);
  writer.join();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(row_data("/p"), R"({"title":"P","isFavorite":true,"tags":["busy"]})");
}

}  // namespace
