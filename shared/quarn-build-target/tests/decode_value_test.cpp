#include "quarn_build_target/serialized_value.hpp"

#include <gtest/gtest.h>

#include "fixture_writer.hpp"

namespace quarn_build_target::build_target {
namespace {

using build_target_test::Bytes;
using build_target_test::field;

struct Decoded {
  std::optional<SerializedValue> value;
  std::int64_t position = 0;
};

Decoded decode(const TypeTreeNode& node, const std::string& bytes, std::int64_t start = 0) {
  ByteCursor cursor(bytes, false, start);
  std::uint64_t visits = 0;
  auto value = decode_value(node, cursor, visits);
  return {std::move(value), cursor.position()};
}

double number(const Decoded& d) { return std::get<double>(d.value->value); }

TEST(DecodeValue, ScalarsBySignAndWidth) {
  const std::string ones(8, '\xFF');
  const struct {
    const char* type;
    double value;
  } cases[] = {{"int", -1}, {"SInt32", -1}, {"unsigned int", 4294967295.0}, {"Type*", 4294967295.0},
               {"short", -1}, {"UInt16", 65535}, {"SInt8", -1}, {"char", 255}, {"UInt8", 255}};
  for (const auto& c : cases) EXPECT_EQ(number(decode(field(c.type, "x"), ones)), c.value) << c.type;
  EXPECT_EQ(number(decode(field("SInt8", "x"), "\x80")), -128);
  EXPECT_EQ(number(decode(field("UInt8", "x"), "\x80")), 128);
  EXPECT_EQ(std::get<std::int64_t>(decode(field("long long", "x"), ones).value->value), -1);
  EXPECT_EQ(std::get<std::uint64_t>(decode(field("FileSize", "x"), ones).value->value), UINT64_MAX);
  EXPECT_EQ(std::get<bool>(decode(field("bool", "x"), "\x02").value->value), true);
  EXPECT_FALSE(decode(field("int", "x"), "\x01\x02\x03").value);
}

TEST(DecodeValue, StringsAndBlobs) {
  Bytes five(false);
  five.u32(5);
  five.raw("hello...");
  auto d = decode(field("string", "s"), five.str());
  EXPECT_EQ(std::get<std::string>(d.value->value), "hello");
  EXPECT_EQ(d.position, 12);
  d = decode(field("string", "s"), std::string(4, '\0') + "rest");
  EXPECT_EQ(std::get<std::string>(d.value->value), "");
  EXPECT_EQ(d.position, 4);
  Bytes long_text(false);
  long_text.u32(2000);
  long_text.raw(std::string(100, 'a'));
  d = decode(field("string", "s"), long_text.str());
  EXPECT_EQ(std::get<std::string>(d.value->value), "");
  EXPECT_EQ(d.position, 4);

  Bytes too_big(false);
  too_big.u32(1'048'577);
  EXPECT_FALSE(decode(field("TypelessData", "b"), too_big.str()).value);
  // A short blob keeps what is there and makes the next read fail.
  Bytes short_blob(false);
  short_blob.u32(10);
  short_blob.raw("abcd");
  const auto composite = field("Base", "Base", {field("TypelessData", "b")});
  d = decode(composite, short_blob.str());
  EXPECT_EQ(std::get<SerializedBytes>(std::get<SerializedFields>(d.value->value).at("b").value).size(), 4u);
  EXPECT_FALSE(decode(field("Base", "Base", {field("TypelessData", "b"), field("int", "after")}), short_blob.str()).value);
}

TEST(DecodeValue, ArraysPairsAndFields) {
  const auto ints = field("vector", "v", {field("Array", "Array", {field("int", "size"), field("int", "data")})});
  Bytes empty(false);
  empty.i32(0);
  EXPECT_TRUE(std::get<SerializedList>(decode(ints, empty.str()).value->value).empty());
  Bytes negative(false);
  negative.i32(-1);
  EXPECT_FALSE(decode(ints, negative.str()).value);
  Bytes three(false);
  three.i32(3);
  for (int i : {7, 8, 9}) three.i32(i);
  const auto list = std::get<SerializedList>(decode(ints, three.str()).value->value);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<double>(list[2].value), 9);
  EXPECT_FALSE(decode(field("vector", "v", {field("Array", "Array", {field("int", "size")})}), three.str()).value);

  EXPECT_FALSE(decode(field("pair", "p", {field("int", "first")}), three.str()).value);
  const auto pair = decode(field("pair", "p", {field("int", "first"), field("int", "second")}), three.str());
  EXPECT_EQ(std::get<SerializedList>(pair.value->value).size(), 2u);

  // Two children of one name: the later value wins.
  const auto twice = decode(field("Base", "Base", {field("int", "x"), field("int", "x")}), three.str());
  EXPECT_EQ(std::get<double>(std::get<SerializedFields>(twice.value->value).at("x").value), 7);
  // A node without children reads nothing.
  const auto nothing = decode(field("Unknown", "u"), "");
  EXPECT_TRUE(std::get<SerializedFields>(nothing.value->value).empty());
  EXPECT_EQ(nothing.position, 0);
}

TEST(DecodeValue, AlignmentCountsFromTheBufferStart) {
  const std::string bytes(32, '\x01');
  EXPECT_EQ(decode(field("bool", "b", {}, kAlignFlag), bytes, 13).position, 16);
  EXPECT_EQ(decode(field("bool", "b"), bytes, 13).position, 14);
  const auto aligned_array =
      field("vector", "v", {field("Array", "Array", {field("int", "size"), field("UInt8", "data")}, kAlignFlag)});
  Bytes one(false);
  one.i32(1);
  one.u8(5);
  EXPECT_EQ(decode(aligned_array, one.str() + "xxx").position, 8);
}

TEST(DecodeValue, VisitLimit) {
  // Root, field and elements make the visits: 1,048,574 elements fit, one more does not.
  const auto tree = field("Base", "Base",
                          {field("vector", "v", {field("Array", "Array", {field("int", "size"), field("int", "data")})})});
  for (const auto& [count, fits] : {std::pair{1'048'574, true}, std::pair{1'048'575, false}}) {
    Bytes b(false);
    b.i32(count);
    b.zeros(static_cast<std::size_t>(count) * 4);
    EXPECT_EQ(decode(tree, b.str()).value.has_value(), fits) << count;
  }
}

}  // namespace
}  // namespace quarn_build_target::build_target
