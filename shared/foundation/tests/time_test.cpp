#include <gtest/gtest.h>

#include "foundation/time.hpp"

TEST(FormatUtcTimestampMillis, RendersEveryFieldZeroPadded) {
  using foundation::format_utc_timestamp_millis;
  struct Case { std::int64_t millis; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_timestamp_millis(c.millis), c.text) << c.millis;
}
