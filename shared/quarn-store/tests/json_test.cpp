#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

std::string roundtrip(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "error: " + parsed.error().text();
  return to_json_text(*parsed);
}

TEST(Json, KeepsMemberOrderExactIntegersAndWritesCompactly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"( { "z" : 1 , "a" : [ true , null , "x" ] } )", R"({"z":1,"a":[true,null,"x"]})"},
      // a repeated member: the later value, in the earlier member's place
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"g":{"x":1,"x":{"y":2}}})", R"({"g":{"x":{"y":2}}})"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"5", "5"},
      {"5.0", "5.0"},
      {"0.1", "0.1"},
      {R"("é\u00e9\n")", "\"éé\\n\""},
      {"{}\n", "{}"},
      {"\t[]\r\n ", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;

  // Past 64 bits an integer becomes a double; the two stay different kinds.
  const Json big = *parse_json("18446744073709551616");
  EXPECT_TRUE(big.is_number_float());
  EXPECT_TRUE(parse_json("-1")->is_number_integer());
  EXPECT_TRUE(parse_json("18446744073709551615")->is_number_unsigned());
  EXPECT_FALSE(json_equal(*parse_json("5"), *parse_json("5.0")));
  EXPECT_TRUE(json_equal(*parse_json("5"), *parse_json("5")));
  EXPECT_TRUE(json_equal(*parse_json(R"({"a":[1,{"x":2,"y":3}],"b":null})"),
                         *parse_json(R"({"b":null,"a":[1,{"y":3,"x":2}]})")));
  EXPECT_FALSE(json_equal(*parse_json("[1,2]"), *parse_json("[2,1]")));
  EXPECT_FALSE(json_equal(*parse_json(R"({"a":1})"), *parse_json(R"({"a":1,"b":1})")));
}

TEST(Json, RejectsWithExactErrorTexts) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n]", "trailing characters at line 3 column 1"},
      {"\xEF\xBB\xBF{}", "byte order mark before the value at line 1 column 1"},
      {"\xFF\xFE", "invalid UTF-8 at line 1 column 1"},
      {"{\"a\":", "unexpected end of input at line 1 column 5"},
      {"", "unexpected end of input at line 1 column 0"},
      {"[1,]", "invalid JSON at line 1 column 4"},
      {"{'a':1}", "invalid JSON at line 1 column 2"},
      {"[1]\n{", "trailing characters at line 2 column 1"},
      {"[0,\n-1e400]", "number overflow at line 2 column 6"},
      // A NUL byte is never JSON, also where the library's reader would stop at it.
      {std::string("true\0", 5), "trailing characters at line 1 column 5"},
      {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
      {std::string("{\"a\":1\0,\"b\":2}", 15), "invalid JSON at line 1 column 7"},
      {std::string("[x\0]", 4), "invalid JSON at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed) << c.in;
    EXPECT_EQ(parsed.error().text(), c.error) << c.in;
  }
}

TEST(Json, NestingLimitIsInclusive) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(128)));
  auto too_deep = parse_json(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, JsonErrorKind::TooDeep);
  EXPECT_EQ(too_deep.error().text(), "nesting too deep at line 1 column 129");
  // Objects count the same, and brackets inside strings do not count.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"[[\":";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(parse_json(objects));
  // A smaller limit for formats that allow less.
  EXPECT_FALSE(parse_json(nested(128), 127));
}

TEST(Json, SwapRemovalMovesTheLastMemberIntoThePlace) {
  Json object = *parse_json(R"({"g":1,"a":2,"b":3})");
  EXPECT_EQ(swap_remove_member(object, "g"), Json(1));
  EXPECT_EQ(to_json_text(object), R"({"b":3,"a":2})");
  EXPECT_EQ(swap_remove_member(object, "a"), Json(2));
  EXPECT_EQ(to_json_text(object), R"({"b":3})");
  EXPECT_EQ(swap_remove_member(object, "missing"), std::nullopt);
  Json array = Json::array();
  EXPECT_EQ(swap_remove_member(array, "a"), std::nullopt);

  set_member(object, "c", 4);
  set_member(object, "b", 5);
  EXPECT_EQ(to_json_text(object), R"({"b":5,"c":4})");
  ASSERT_NE(find_member(object, "c"), nullptr);
  EXPECT_EQ(find_member(Json(3), "c"), nullptr);
}

TEST(Json, IndentedTextHasTwoSpacesPerLevel) {
  const Json value = *parse_json(R"([{"id":"a","n":[],"o":{},"x":[1,5.0,"\u00e9"]},2])");
  EXPECT_EQ(to_json_text_indented(value),
            "[\n  {\n    \"id\": \"a\",\n    \"n\": [],\n    \"o\": {},\n    \"x\": [\n      1,\n      5.0,\n"
            "      \"\xC3\xA9\"\n    ]\n  },\n  2\n]");
  EXPECT_EQ(to_json_text_indented(Json::array()), "[]");
}

TEST(Json, InvalidUtf8InAStringIsWrittenAsReplacementCharacter) {
  EXPECT_EQ(to_json_text(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

// A document of `count` members "k0".."k<count-1>" with the values 0..count-1.
std::string many_members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(Json, LargeObjectsKeepOrderAndTheRepeatedMemberRule) {
  // Past the size where an object indexes its names: order, the
  // repeated-member rule and every later change that moves members hold.
  Json object = *parse_json(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"b":20,"a":{"x":1}})");
  EXPECT_EQ(to_json_text(object), R"({"a":{"x":1},"b":20,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})");
  EXPECT_EQ(swap_remove_member(object, "c"), Json(3));
  EXPECT_EQ(to_json_text(object), R"({"a":{"x":1},"b":20,"j":10,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})");
  EXPECT_EQ(object.erase("e"), 1u);
  set_member(object, "z", 26);
  set_member(object, "d", 40);
  EXPECT_EQ(to_json_text(object), R"({"a":{"x":1},"b":20,"j":10,"d":40,"f":6,"g":7,"h":8,"i":9,"z":26})");
  for (const auto& [name, value] : object.items()) {
    ASSERT_NE(find_member(object, name), nullptr) << name;
    EXPECT_TRUE(json_equal(*find_member(object, name), value)) << name;
  }
  EXPECT_EQ(find_member(object, "e"), nullptr);
  EXPECT_EQ(find_member(object, "c"), nullptr);
  object.erase(object.begin(), std::next(object.begin(), 3));
  EXPECT_EQ(to_json_text(object), R"({"d":40,"f":6,"g":7,"h":8,"i":9,"z":26})");
  EXPECT_EQ(find_member(object, "a"), nullptr);
  EXPECT_EQ(*find_member(object, "z"), Json(26));

  // Many members, each found again; copies keep working on their own.
  Json big = *parse_json(many_members(5000));
  const Json copy = big;
  big.erase("k0");
  ASSERT_EQ(big.size(), 4999u);
  EXPECT_EQ(big.begin().key(), "k1");
  for (std::size_t i = 1; i < 5000; i += 97) EXPECT_EQ(*find_member(big, "k" + std::to_string(i)), Json(i)) << i;
  EXPECT_EQ(*find_member(copy, "k0"), Json(0));
  EXPECT_EQ(std::prev(copy.end()).key(), "k4999");
}

TEST(Json, ParsingManyMembersTakesTimeInProportion) {
  // The members are the same for a sorted map, which finds each in
  // logarithmic time; an ordered object that searched its members one by
  // one would take thousands of times longer here.
  const std::string text = many_members(50'000);
  using Clock = std::chrono::steady_clock;
  const auto ours_start = Clock::now();
  const auto parsed = parse_json(text);
  const auto ours = Clock::now() - ours_start;
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 50'000u);
  const auto theirs_start = Clock::now();
  const auto sorted = nlohmann::json::parse(text);
  const auto theirs = Clock::now() - theirs_start;
  ASSERT_EQ(sorted.size(), 50'000u);
  EXPECT_LT(ours, theirs * 8 + std::chrono::milliseconds(200));
}

TEST(Json, AddingAndFindingManyMembersTakesTimeInProportion) {
  // Built member by member, not parsed: the object type itself finds names
  // in constant time. The sorted map does the same work in logarithmic time;
  // a search of every member per name would take thousands of times longer.
  constexpr std::size_t kMembers = 50'000;
  using Clock = std::chrono::steady_clock;
  auto build = [&](auto& object) {
    for (std::size_t i = 0; i < kMembers; ++i) object["k" + std::to_string(i)] = i;
    for (std::size_t i = 0; i < kMembers; ++i) object["k" + std::to_string(i)] = i + 1;  // each found again
    std::size_t sum = 0;
    for (std::size_t i = 0; i < kMembers; i += 7) sum += object.find("k" + std::to_string(i))->template get<std::size_t>();
    return sum;
  };
  Json ours_object = Json::object();
  const auto ours_start = Clock::now();
  const std::size_t ours_sum = build(ours_object);
  const auto ours = Clock::now() - ours_start;
  nlohmann::json sorted_object = nlohmann::json::object();
  const auto theirs_start = Clock::now();
  const std::size_t theirs_sum = build(sorted_object);
  const auto theirs = Clock::now() - theirs_start;
  EXPECT_EQ(ours_sum, theirs_sum);
  ASSERT_EQ(ours_object.size(), kMembers);
  EXPECT_EQ(ours_object.begin().key(), "k0");
  EXPECT_LT(ours, theirs * 8 + std::chrono::milliseconds(200));

  // Members the underlying vector gained directly (as the JSON library may
  // add them) are still found, and later changes index them too.
  auto& members = ours_object.get_ref<Json::object_t&>();
  members.Json::object_t::Container::emplace_back("late", 1);
  ASSERT_NE(find_member(ours_object, "late"), nullptr);
  set_member(ours_object, "later", 2);
  EXPECT_EQ(*find_member(ours_object, "late"), Json(1));
  EXPECT_EQ(*find_member(ours_object, "later"), Json(2));
  EXPECT_EQ(std::prev(ours_object.end()).key(), "later");
}

}  // namespace
}  // namespace quarn_store
