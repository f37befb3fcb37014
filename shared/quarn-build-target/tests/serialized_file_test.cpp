#include "quarn_build_target/serialized_file.hpp"

#include <gtest/gtest.h>

#include "fixture_writer.hpp"

namespace quarn_build_target::build_target {
namespace {

using build_target_test::Bytes;
using build_target_test::field;
using build_target_test::Fixture;
using build_target_test::write_file;

TEST(SerializedFile, HeaderShapes) {
  EXPECT_FALSE(parse_serialized_file(std::string(15, '\0')));
  Bytes sixteen(true);
  sixteen.u32(0);
  sixteen.u32(0);
  sixteen.u32(9);
  sixteen.u32(0);
  EXPECT_FALSE(parse_serialized_file(sixteen.str()));

  // Version 22 takes its data offset from the 64-bit field, not offset 12.
  Fixture f;
  f.types.push_back({1, field("Base", "Base")});
  f.objects.push_back({1, 0, "abcd"});
  std::string file = write_file(f);
  const auto parsed = parse_serialized_file(file);
  ASSERT_TRUE(parsed);
  file[12] = file[13] = file[14] = file[15] = '\x01';
  EXPECT_EQ(parse_serialized_file(file)->data_offset, parsed->data_offset);
  EXPECT_EQ(file.substr(parsed->objects.at(0).data_start, 4), "abcd");

  // The byte-order byte decides the rest; the header is big-endian always.
  for (std::uint32_t version : {8u, 9u}) {
    for (bool big : {false, true}) {
      f.version = version;
      f.big_endian = big;
      f.objects[0].type = version >= 16 ? 0 : 1;
      const auto read = parse_serialized_file(write_file(f));
      ASSERT_TRUE(read) << version;
      EXPECT_EQ(read->big_endian, big);
      EXPECT_EQ(read->format_version, version);
      EXPECT_TRUE(read->objects.at(0).type_found);
    }
  }
}

TEST(SerializedFile, TypeEntriesSkipTheirScriptIds) {
  // Version 16: class 114 carries two skipped 16-byte fields, class 1 one;
  // version 15: a negative class id carries two.
  for (const auto& [version, class_id] : {std::pair{16u, 114}, std::pair{16u, 1}, std::pair{15u, -5}, std::pair{15u, 3}}) {
    Fixture f;
    f.version = version;
    f.types.push_back({class_id, field("Base", "Base", {field("int", "x")})});
    f.types.push_back({7, field("Other", "Base")});
    f.objects.push_back({1, version >= 16 ? 1 : 7, ""});
    const auto read = parse_serialized_file(write_file(f));
    ASSERT_TRUE(read) << version << " " << class_id;
    ASSERT_EQ(read->types.size(), 2u);
    EXPECT_EQ(read->types[0].class_id, class_id);
    EXPECT_EQ(read->types[1].tree->type, "Other");
    EXPECT_EQ(read->objects.at(0).type_index, 1u);
  }
}

TEST(SerializedFile, Version23TreesAndTags) {
  Fixture f;
  f.version = 23;
  f.types.push_back({1, std::nullopt});
  f.types.push_back({2, field("Base", "Base")});
  f.objects.push_back({1, 0, ""});
  std::string file = write_file(f);
  auto read = parse_serialized_file(file);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->types[0].tree);
  EXPECT_TRUE(read->types[1].tree);

  // The tag with the top bit set on every byte is accepted; tree version 22 is not.
  const std::size_t tag = file.find("tthm");
  ASSERT_NE(tag, std::string::npos);
  for (std::size_t i = 0; i < 4; ++i) file[tag + i] = static_cast<char>(file[tag + i] | 0x80);
  EXPECT_TRUE(parse_serialized_file(file));
  file[tag + 4] = 22;
  EXPECT_FALSE(parse_serialized_file(file));

  // A tree length one byte larger than what is left fails the file.
  Fixture last;
  last.version = 23;
  last.types.push_back({2, field("Base", "Base")});
  std::string cut = write_file(last);
  const std::size_t length_at = cut.find("tthm") - 4;
  Bytes length(false);
  length.u32(static_cast<std::uint32_t>(cut.size() - (length_at + 4) + 1));
  cut.replace(length_at, 4, length.str());
  EXPECT_FALSE(parse_serialized_file(cut));
}

std::string blob_header(std::int32_t nodes, std::int32_t strings) {
  Bytes b(false);
  b.i32(nodes);
  b.i32(strings);
  return b.str();
}

TEST(TypeTreeBlob, CountsLevelsAndStrings) {
  const std::string none = blob_header(0, 0);
  ByteCursor zero(none, false);
  EXPECT_EQ(read_type_tree_blob(zero, 17), TypeTreeNode{});
  const std::string negative = blob_header(-5, 0);
  ByteCursor top_bit(negative, false);
  EXPECT_EQ(read_type_tree_blob(top_bit, 17), TypeTreeNode{});
  const std::string many = blob_header(1'048'577, 0);
  ByteCursor too_many(many, false);
  EXPECT_FALSE(read_type_tree_blob(too_many, 17));
  // A node table that ends inside a node.
  const std::string cut = blob_header(2, 0) + std::string(30, '\0');
  ByteCursor short_table(cut, false);
  EXPECT_FALSE(read_type_tree_blob(short_table, 17));

  // Levels 0, 1, 2, 1, 0, 1: one root with two children (the first with one
  // child); the last two nodes form a second tree and are dropped.
  Bytes b(false);
  const int levels[] = {0, 1, 2, 1, 0, 1};
  std::string strings;
  for (int i = 0; i < 6; ++i) {
    b.u16(1);
    b.u8(static_cast<std::uint8_t>(levels[i]));
    b.u8(0);
    b.u32(static_cast<std::uint32_t>(strings.size()));
    b.u32(0x8000'0000u | 840);  // "string"
    b.i32(4);
    b.i32(i);
    b.u32(0);
    strings += "n" + std::to_string(i) + '\0';
  }
  const std::string blob = blob_header(6, static_cast<std::int32_t>(strings.size())) + b.str() + strings + "tail";
  ByteCursor cursor(blob, false);
  const auto tree = read_type_tree_blob(cursor, 17);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->type, "n0");
  EXPECT_EQ(tree->name, "string");
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].type, "n1");
  ASSERT_EQ(tree->children[0].children.size(), 1u);
  EXPECT_EQ(tree->children[0].children[0].type, "n2");
  EXPECT_EQ(tree->children[1].type, "n3");
  EXPECT_EQ(cursor.position(), static_cast<std::int64_t>(blob.size() - 4));
}

TEST(TypeTreeBlob, StringOffsets) {
  const std::string buffer = std::string("local\0", 6) + "\xFF" + "x" + std::string(1, '\0');
  const struct {
    std::uint32_t offset;
    const char* text;
  } cases[] = {
      {0x8000'0000u | 840, "string"}, {0x8000'0000u | 0, "AABB"},     {0x8000'0000u | 49, "Array"},
      {0x8000'0000u | 427, "m_Name"}, {0x8000'0000u | 1042, "Gradient"}, {0x8000'0000u | 1051, "Type*"},
      {0x8000'0000u | 1161, "Hash128"}, {0x8000'0000u | 3, "3"},       {0x8000'0000u | 7, "7"},
      {0, "local"}, {2, "cal"}, {6, "\xEF\xBF\xBDx"}, {static_cast<std::uint32_t>(buffer.size()), ""}, {1000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(type_tree_string(buffer, c.offset), c.text) << c.offset;
  // A local string without a 0 byte in its first 32,767 bytes is cut there.
  EXPECT_EQ(type_tree_string(std::string(40'000, 'a'), 0).size(), 32'767u);
}

std::string recursive_chain(int depth) {
  Bytes b(false);
  for (int i = 0; i < depth; ++i) {
    b.text("T");
    b.text("n");
    b.i32(0);
    b.i32(0);
    b.i32(0);
    b.i32(0);
    b.u32(0);
    b.i32(i + 1 < depth ? 1 : 0);
  }
  return b.str();
}

TEST(TypeTreeRecursive, AtMost256Levels) {
  const std::string deep = recursive_chain(256);
  ByteCursor ok(deep, false);
  EXPECT_TRUE(read_type_tree_recursive(ok, 9));
  const std::string deeper = recursive_chain(257);
  ByteCursor too_deep(deeper, false);
  EXPECT_FALSE(read_type_tree_recursive(too_deep, 9));
}

TEST(SerializedFile, ObjectTable) {
  // Two entries of one path id: one object at the first one's place with the
  // second one's type and data start.
  Fixture f;
  f.version = 17;
  f.types.push_back({1, field("A", "Base")});
  f.types.push_back({2, field("B", "Base")});
  f.objects.push_back({5, 0, "aaaa"});
  f.objects.push_back({6, 1, "bbbb"});
  f.objects.push_back({5, 1, "cccc"});
  f.objects.push_back({7, -1, ""});
  f.objects.push_back({8, 2, ""});
  const std::string file = write_file(f);
  const auto read = parse_serialized_file(file);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->objects.size(), 4u);
  EXPECT_EQ(read->objects[0].type_index, 1u);
  EXPECT_EQ(file.substr(read->objects[0].data_start, 4), "cccc");
  EXPECT_EQ(file.substr(read->objects[1].data_start, 4), "bbbb");
  EXPECT_FALSE(read->objects[2].type_found);
  EXPECT_FALSE(read->objects[3].type_found);
}

}  // namespace
}  // namespace quarn_build_target::build_target
