// Element ids: text forms, equality across kinds and string forms, and the
// shared id paths built from them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zeph/shared_string.hpp"
#include "zeph/window/element_id.hpp"

namespace zeph::window {
namespace {

const std::string kLongText(40, 'x');

TEST(ElementId, TextForms) {
  struct Case {
    ElementId id;
    std::string text;
  };
  const Case cases[] = {
      {ElementId::view({1, 5}), "view-4294967301"},
      {ElementId(std::uint64_t{42}), "42"},
      {ElementId("save-button"), "save-button"},
      {ElementId(ElementId::Uuid{{0x55, 0x0E, 0x84, 0x00, 0xE2, 0x9B, 0x41, 0xD4, 0xA7, 0x16, 0x44, 0x66, 0x55, 0x44,
                                  0x00, 0x00}}),
       "550e8400-e29b-41d4-a716-446655440000"},
      {ElementId(ElementId::FocusHandle{9}), "FocusHandle"},
      {ElementId(ElementId::NamedInteger{"row", 3}), "row-3"},
      {ElementId(ElementId::Path{std::make_shared<const std::filesystem::path>("/tmp/a b")}), "/tmp/a b"},
      {ElementId(ElementId::CodeLocation{"src/ui.cpp", 12, 7}), "src/ui.cpp:12:7"},
      {ElementId::named_child(ElementId("list"), "row"), "list-row"},
      {ElementId(ElementId::OpaqueId{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 255}}),
       "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 255]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.id.to_string(), c.text);
  }
}

TEST(ElementId, EqualityComparesKindsFirstThenPayloads) {
  auto path = [](const char* text) { return std::make_shared<const std::filesystem::path>(text); };
  const auto shared_parent = std::make_shared<const ElementId>("list");
  struct Case {
    const char* name;
    ElementId a;
    ElementId b;
    bool equal;
  };
  const Case cases[] = {
      {"a name and a named integer with the same text", ElementId("a"), ElementId(ElementId::NamedInteger{"a", 0}),
       false},
      {"an inline and a static name with the same text", ElementId(SharedString(kLongText.substr(0, 5))),
       ElementId(SharedString::from_static("xxxxx")), true},
      {"two shared long names", ElementId(SharedString(kLongText)), ElementId(SharedString(kLongText)), true},
      {"names of different lengths", ElementId("ab"), ElementId("abc"), false},
      {"views of different generations", ElementId::view({1, 5}), ElementId::view({3, 5}), false},
      {"an integer and a view of the same number", ElementId(std::uint64_t{5}), ElementId::view({0, 5}), false},
      {"named integers differing in the number", ElementId(ElementId::NamedInteger{"row", 1}),
       ElementId(ElementId::NamedInteger{"row", 2}), false},
      {"a dot component makes another path", ElementId(ElementId::Path{path("/a/b")}),
       ElementId(ElementId::Path{path("/a/./b")}), false},
      {"the same path text", ElementId(ElementId::Path{path("/a/b")}), ElementId(ElementId::Path{path("/a/b")}), true},
      {"named children of distinct equal parents", ElementId::named_child(ElementId("list"), "row"),
       ElementId::named_child(ElementId("list"), "row"), true},
      {"named children of one shared parent", ElementId(ElementId::NamedChild{shared_parent, "row"}),
       ElementId(ElementId::NamedChild{shared_parent, "row"}), true},
      {"named children with different names", ElementId::named_child(ElementId("list"), "row"),
       ElementId::named_child(ElementId("list"), "cell"), false},
      {"named children of different parents", ElementId::named_child(ElementId("list"), "row"),
       ElementId::named_child(ElementId("grid"), "row"), false},
      {"code locations differing in the column", ElementId(ElementId::CodeLocation{"a.cpp", 1, 2}),
       ElementId(ElementId::CodeLocation{"a.cpp", 1, 3}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

TEST(SharedString, FormsHoldTheirTextAndCopiesShareTheHeapText) {
  const SharedString short_text("twenty-three characters");
  EXPECT_EQ(short_text.form(), SharedString::Form::Inline);
  EXPECT_EQ(short_text.view(), "twenty-three characters");
  const SharedString long_text(kLongText);
  EXPECT_EQ(long_text.form(), SharedString::Form::Shared);
  SharedString copy = long_text;
  EXPECT_EQ(copy.view().data(), long_text.view().data()) << "a copy shares the text";
  SharedString moved = std::move(copy);
  EXPECT_EQ(moved, long_text);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
  const SharedString literal = SharedString::from_static("static text");
  EXPECT_EQ(literal.form(), SharedString::Form::Static);
  EXPECT_EQ(literal, SharedString("static text"));
}

TEST(ElementIdPath, PathsCompareByIdsAndShareStorageAcrossThreads) {
  const std::vector<ElementId> ids{ElementId("root"), ElementId(std::uint64_t{3})};
  const ElementIdPath path(ids);
  const ElementIdPath same{ElementId("root"), ElementId(std::uint64_t{3})};
  EXPECT_EQ(path, same);
  EXPECT_FALSE(path.shares_storage_with(same));
  EXPECT_EQ(path.hash(), same.hash());
  EXPECT_NE(path, (ElementIdPath{ElementId("root")}));
  EXPECT_NE(path, (ElementIdPath{ElementId(std::uint64_t{3}), ElementId("root")}));

  // Copies made and dropped on other threads leave the count where it was.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&path] {
      for (int i = 0; i < 10000; ++i) {
        ElementIdPath copy = path;
        (void)copy;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(path.use_count(), 1u);
  std::unordered_set<ElementIdPath> set{path, same};
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace zeph::window
