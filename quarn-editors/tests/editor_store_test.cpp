#include <gtest/gtest.h>

#include <filesystem>

#include "quarn_editors/availability.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

class EditorStore : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    existing_ = temp.write_file("editors/6000.0.1f1/Editor/Vorna", "").string();
    gone_ = (temp / "removed/6000.0.1f1/Editor/Vorna").string();
  }
  void write(std::string_view text) { temp.write_file("editors-v2.json", text); }
  std::string stored() { return read_file(temp / "editors-v2.json"); }
  std::string with_paths(std::string text) {
    for (const auto& [name, value] : {std::pair{std::string("$EXISTING"), existing_}, {"$GONE", gone_}}) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    }
    return text;
  }
  std::string existing_;
  std::string gone_;
};

TEST_F(EditorStore, LocatingIntoAMissingDocument) {
  const Json entry = json(R"({"version":"6000.0.1f1","location":["/x/Editor/Vorna"],"manual":true})");
  ASSERT_TRUE(store_located_entry(temp.path(), entry, "/x/Editor/Vorna", "6000.0.1f1", "x86_64"));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"6000.0.1f1","location":["/x/Editor/Vorna"],"manual":true}]})");
}

TEST_F(EditorStore, LocatingAnEditorThatIsAlreadyListed) {
  struct Case {
    std::string name;
    std::string listed;
    std::optional<std::string> architecture;
  };
  const Case cases[] = {
      {"location exists", R"({"version":"6000.0.1f1","location":"$EXISTING"})", std::nullopt},
      {"no architecture equals x86_64", R"({"version":"6000.0.1f1","location":"$EXISTING"})", "x86_64"},
      {"no location", R"({"version":"6000.0.1f1"})", std::nullopt},
      {"undetermined location", R"({"version":"6000.0.1f1","location":"/media/u/usb/Editor/Vorna"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string before = with_paths(R"({"schema_version":"v2","data":[)" + c.listed +
                                          R"(,{"version":"1","location":"/new/Editor/Vorna"}]})");
    write(before);
    std::optional<std::string_view> architecture;
    if (c.architecture) architecture = *c.architecture;
    auto result = store_located_entry(temp.path(), json(R"({"version":"6000.0.1f1"})"), "/new/Editor/Vorna",
                                      "6000.0.1f1", architecture);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().already_listed()) << c.name;
    EXPECT_EQ(result.error().text(), "6000.0.1f1 is already installed") << c.name;
    // Not even the pruning of the other version at that location is saved.
    EXPECT_EQ(stored(), before) << c.name;
  }
}

TEST_F(EditorStore, AListedEntryWhoseLocationIsGoneIsRefreshedInPlace) {
  write(with_paths(R"({"schema_version":"v2","data":[{"version":"a"},{"location":["$GONE"],"version":"6000.0.1f1","revisionHash":"r","productName":"p","folderPath":"f","buildPlatforms":[],"keptAfterLocationChange":true,"manual":false,"modules":[1]},{"version":"z"}]})"));
  const Json entry = json(R"({"version":"6000.0.1f1","location":["/new/Editor/Vorna"],"manual":true})");
  ASSERT_TRUE(store_located_entry(temp.path(), entry, "/new/Editor/Vorna", "6000.0.1f1", std::nullopt));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"a"},{"location":["/new/Editor/Vorna"],"version":"6000.0.1f1","manual":true,"modules":[]},{"version":"z"}]})");
}

TEST_F(EditorStore, ArchitecturesAndSupersededVersions) {
  write(R"({"schema_version":"v2","data":[{"version":"6000.0.1f1","architecture":"arm64","location":"/a"},{"version":"5","location":["/b/Editor/Vorna","/c"]}]})");
  // Another architecture is another editor; version 5 at the same location goes.
  ASSERT_TRUE(store_located_entry(temp.path(), json(R"({"version":"6000.0.1f1","location":"/b/Editor/Vorna"})"),
                                  "/b/Editor/Vorna", "6000.0.1f1", "x86_64"));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"6000.0.1f1","architecture":"arm64","location":"/a"},{"version":"6000.0.1f1","location":"/b/Editor/Vorna"}]})");
}

TEST_F(EditorStore, MalformedShapes) {
  write(R"({"data":{}})");
  auto located = store_located_entry(temp.path(), json("{}"), "/x", "1", std::nullopt);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().text(), "editors-v2 store is malformed");
  EXPECT_FALSE(located.error().already_listed());
  ASSERT_TRUE(forget_location(temp.path(), "/x"));
  EXPECT_EQ(stored(), R"({"data":{}})");

  write("[]");
  std::uint64_t counter = 0;
  auto reconciled = retired_root::reconcile_editor_list(temp.path(), [](const Json&) { return false; }, {}, counter);
  ASSERT_FALSE(reconciled);
  EXPECT_EQ(reconciled.error().message, "editors-v2 store is malformed");
  EXPECT_EQ(stored(), "[]");
}

TEST_F(EditorStore, ForgettingAndPruningByLocation) {
  const std::string list =
      R"({"schema_version":"v2","data":[{"version":"1","location":["/a","/b"]},{"version":"2","location":"/b"},{"version":"3","location":[7,"/b"]},"odd"]})";
  write(list);
  ASSERT_TRUE(forget_location(temp.path(), "/b"));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":["odd"]})");

  write(list);
  // Pruning matches only the first element of a list.
  ASSERT_TRUE(remove_superseded_located(temp.path(), "/b", "9"));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"1","location":["/a","/b"]},{"version":"3","location":[7,"/b"]},"odd"]})");
  ASSERT_TRUE(remove_superseded_located(temp.path(), "/a", "9"));
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"3","location":[7,"/b"]},"odd"]})");

  // Forgetting in an absent document creates {}.
  fs::remove(temp / "editors-v2.json");
  ASSERT_TRUE(forget_location(temp.path(), "/b"));
  EXPECT_EQ(stored(), "{}");
  // Nothing superseded: no write at all.
  fs::remove(temp / "editors-v2.json");
  ASSERT_TRUE(remove_superseded_located(temp.path(), "/b", "9"));
  EXPECT_FALSE(fs::exists(temp / "editors-v2.json"));
}

TEST_F(EditorStore, SeedingOnlyAnEmptyList) {
  const Json seed = json(R"({"schema_version":"v2","data":[{"version":"1"}]})");
  write("{}");
  auto seeded = seed_editor_list(temp.path(), seed);
  ASSERT_TRUE(seeded);
  EXPECT_TRUE(seeded->written);
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[{"version":"1"}]})");

  write(R"({"data":[]})");
  seeded = seed_editor_list(temp.path(), seed);
  ASSERT_TRUE(seeded);
  EXPECT_FALSE(seeded->written);
  EXPECT_EQ(quarn_store::to_json_text(*seeded->existing), R"({"data":[]})");
  EXPECT_EQ(stored(), R"({"data":[]})");
}

TEST_F(EditorStore, ReconcilingAfterAnInstallRootChange) {
  std::uint64_t counter = 0;
  const auto none = [](const Json&) { return false; };
  auto first = retired_root::reconcile_editor_list(temp.path(), none, {}, counter);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(stored(), R"({"schema_version":"v2","data":[]})");
  auto second = retired_root::reconcile_editor_list(temp.path(), none, {}, counter);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  write(with_paths(R"({"schema_version":"v2","data":[{"version":"old","keptAfterLocationChange":true},{"version":"1","location":["$GONE"]},{"version":"2","location":["$EXISTING"]}]})"));
  const std::vector<retired_root::FoundEditor> found = {
      {"1", std::nullopt, json(R"({"version":"1","location":["/r/1/Editor/Vorna"],"manual":true,"keptAfterLocationChange":true})")},
      {"2", "x86_64", json(R"({"version":"2","location":["/r/2/Editor/Vorna"]})")},
      {"3", "arm64", json(R"({"version":"3","location":["/r/3/Editor/Vorna"],"architecture":"arm64"})")},
  };
  const auto retired = [](const Json& entry) { return entry.value("version", "") == "old"; };
  auto changed = retired_root::reconcile_editor_list(temp.path(), retired, found, counter);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(stored(), with_paths(R"({"schema_version":"v2","data":[{"version":"1","location":["/r/1/Editor/Vorna"],"manual":true,"keptAfterLocationChange":true,"modules":[]},{"version":"2","location":["$EXISTING"]},{"version":"3","location":["/r/3/Editor/Vorna"],"architecture":"arm64"}]})"));
}

TEST(EditorEntries, Helpers) {
  const Json entries = json(R"([5,{"version":"1","architecture":7},{"version":"1","architecture":"arm64"},{"version":"1"}])");
  EXPECT_EQ(find_store_entry(entries, "1", std::nullopt), std::optional<std::size_t>(1));
  EXPECT_EQ(find_store_entry(entries, "1", "arm64"), std::optional<std::size_t>(2));
  EXPECT_EQ(find_store_entry(entries, "2", std::nullopt), std::nullopt);
  EXPECT_EQ(leading_location(json(R"({"location":[7,"/a"]})")), std::nullopt);
  EXPECT_EQ(leading_location(json(R"({"location":["/a",7]})")), std::optional<std::string>("/a"));
  EXPECT_EQ(leading_location(json(R"("/a")")), std::nullopt);
  const Json list = json(R"(["a",1,"b","a"])");
  EXPECT_EQ(string_list(&list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(grandparent_path("/a/b/c"), std::optional<fs::path>("/a"));
  EXPECT_EQ(grandparent_path("c"), std::nullopt);

  Json existing = json(R"({"modules":[],"version":"1","folderPath":"f","manual":false,"x":1})");
  retired_root::strip_entry_fields(existing, json(R"({"manual":true,"location":"/n"})"));
  EXPECT_EQ(quarn_store::to_json_text(existing), R"({"x":1,"version":"1","manual":true,"location":"/n","modules":[]})");
}

TEST(EditorAvailability, Classification) {
  using availability::LocationAvailability;
  foundation_testing::TempDir temp;
  const auto existing = temp.write_file("a/file", "");
  EXPECT_EQ(availability::location_availability(existing.string()), LocationAvailability::Present);
  EXPECT_EQ(availability::location_availability((temp / "a/gone/deeper").string()), LocationAvailability::Missing);
  EXPECT_EQ(availability::probe_location((existing / "below").string()), LocationAvailability::Missing);
  EXPECT_EQ(availability::probe_location("relative/path"), LocationAvailability::Unavailable);
  EXPECT_EQ(availability::probe_location(""), LocationAvailability::Unavailable);
  // A volume that is not mounted under a removable-media root cannot be told.
  EXPECT_EQ(availability::probe_location("/media/nobody-here/usb/Editor/Vorna"), LocationAvailability::Unavailable);
}

}  // namespace
}  // namespace quarn_editors
