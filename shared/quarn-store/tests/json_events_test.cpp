#include <gtest/gtest.h>

#include <string>

#include "quarn_store/json_events.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

// Writes the events as a compact trace and refuses the key named `refuse`.
class Trace final : public JsonEvents {
 public:
  explicit Trace(std::string refuse = {}) : refuse_(std::move(refuse)) {}
  bool null() override { return add("n"); }
  bool boolean(bool v) override { return add(v ? "t" : "f"); }
  bool integer(std::int64_t v) override { return add("i" + std::to_string(v)); }
  bool unsigned_integer(std::uint64_t v) override { return add("u" + std::to_string(v)); }
  bool floating(double v) override { return add("d" + std::to_string(v)); }
  bool string(std::string&& v) override { return add("s" + v); }
  bool start_object() override { return add("{"); }
  bool key(std::string&& name) override { return add("k" + name) && name != refuse_; }
  bool end_object() override { return add("}"); }
  bool start_array() override { return add("["); }
  bool end_array() override { return add("]"); }
  std::string trace;

 private:
  bool add(const std::string& event) {
    trace += (trace.empty() ? "" : " ") + event;
    return true;
  }
  std::string refuse_;
};

TEST(JsonEvents, TextAndParsedValueGiveTheSameEvents) {
  const std::string text = R"({"b":[1,-2,2.5,"x"],"a":{"n":null,"t":true},"b":false})";
  Trace from_text;
  ASSERT_TRUE(feed_json_text(text, from_text));
  // A repeated member is seen twice in the text's events.
  EXPECT_EQ(from_text.trace, "{ kb [ u1 i-2 d2.500000 sx ] ka { kn n kt t } kb f }");

  Trace from_value;
  ASSERT_TRUE(feed_json_value(*parse_json(R"({"b":[1,-2,2.5,"x"],"a":{"n":null,"t":true}})"), from_value));
  EXPECT_EQ(from_value.trace, "{ kb [ u1 i-2 d2.500000 sx ] ka { kn n kt t } }");
}

TEST(JsonEvents, RefusalSaysWhereTheParserWas) {
  struct Case {
    std::string text;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {R"({"x":1,"stop":2})", 1, 13},
      {"{\n  \"x\": 1,\n  \"stop\": 2\n}", 3, 8},
  };
  for (const auto& c : cases) {
    Trace trace("stop");
    auto fed = feed_json_text(c.text, trace);
    ASSERT_FALSE(fed) << c.text;
    EXPECT_FALSE(fed.error().syntax);
    EXPECT_EQ(fed.error().line, c.line) << c.text;
    EXPECT_EQ(fed.error().column, c.column) << c.text;
  }

  // A fault of the text is told apart from a refusal, with parse_json's text.
  Trace trace;
  auto fed = feed_json_text("[1,]", trace);
  ASSERT_FALSE(fed);
  ASSERT_TRUE(fed.error().syntax);
  EXPECT_EQ(fed.error().syntax->text(), "invalid JSON at line 1 column 4");
  EXPECT_EQ(fed.error().syntax->what(), "invalid JSON");
}

TEST(JsonEvents, BuilderKeepsOrderAndPutsARepeatedMemberInItsFirstPlace) {
  JsonBuilder builder;
  ASSERT_TRUE(feed_json_text(R"({"z":[1,{}],"a":{"y":null,"x":"v"},"z":2})", builder));
  ASSERT_TRUE(builder.complete());
  const Json value = builder.take();
  EXPECT_EQ(to_json_text(value), R"({"z":2,"a":{"y":null,"x":"v"}})");
}

}  // namespace
}  // namespace quarn_store
