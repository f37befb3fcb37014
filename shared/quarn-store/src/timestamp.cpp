#include "quarn_store/timestamp.hpp"

#include "foundation/unicode_space.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  bool take(char c) {
    if (done() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Exactly `count` ASCII digits.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() - at_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return value;
  }
  bool next_is_digit() const { return !done() && text_[at_] >= '0' && text_[at_] <= '9'; }
  char peek() const { return done() ? '\0' : text_[at_]; }
  void skip() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date on the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_timestamp_millis(std::string_view text) {
  Cursor c(foundation::trim_unicode_space(text));
  const auto year = c.digits(4);
  if (!year || !c.take('-')) return std::nullopt;
  const auto month = c.digits(2);
  if (!month || *month < 1 || *month > 12 || !c.take('-')) return std::nullopt;
  const auto day = c.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  const std::int64_t date_ms = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
                               86'400'000;
  if (c.done()) return date_ms;

  if (!c.take('T') && !c.take(' ')) return std::nullopt;
  const auto hour = c.digits(2);
  if (!hour || *hour > 23 || !c.take(':')) return std::nullopt;
  const auto minute = c.digits(2);
  if (!minute || *minute > 59) return std::nullopt;
  std::int64_t time_ms = *hour * 3'600'000LL + *minute * 60'000LL;
  if (c.take(':')) {
    const auto second = c.digits(2);
    if (!second || *second > 59) return std::nullopt;
    time_ms += *second * 1'000LL;
    if (c.take('.')) {
      if (!c.next_is_digit()) return std::nullopt;
      int millis = 0;
      int taken = 0;
      while (c.next_is_digit()) {
        if (taken < 3) millis = millis * 10 + (c.peek() - '0');
        ++taken;
        c.skip();
      }
      for (; taken < 3; ++taken) millis *= 10;
      time_ms += millis;
    }
  }
  std::int64_t offset_ms = 0;
  if (c.take('Z') || c.take('z')) {
  } else if (c.peek() == '+' || c.peek() == '-') {
    const int sign = c.peek() == '+' ? 1 : -1;
    c.skip();
    const auto hours = c.digits(2);
    if (!hours || *hours > 23) return std::nullopt;
    int minutes = 0;
    if (!c.done()) {
      c.take(':');
      const auto m = c.digits(2);
      if (!m || *m > 59) return std::nullopt;
      minutes = *m;
    }
    offset_ms = sign * (*hours * 3'600'000LL + minutes * 60'000LL);
  }
  if (!c.done()) return std::nullopt;
  return date_ms + time_ms - offset_ms;
}

std::optional<Json> read_settings_file_field(const std::filesystem::path& directory, std::string_view field) {
  const DocumentRead read = read_document_file(directory / "Settings");
  if (!read.present()) return std::nullopt;
  const Json* member = find_member(*read.value, field);
  if (member == nullptr) return std::nullopt;
  return *member;
}

}  // namespace quarn_store
