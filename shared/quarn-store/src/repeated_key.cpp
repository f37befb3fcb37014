#include <set>
#include <string>
#include <vector>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

// Scans without building the value: every open object keeps the member
// names seen so far. Stops at the first repeated name.
class RepeatedKeyScan {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    objects_.emplace_back();
    kinds_.push_back(true);
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    kinds_.push_back(false);
    return true;
  }
  bool end_object() {
    objects_.pop_back();
    kinds_.pop_back();
    return true;
  }
  bool end_array() {
    kinds_.pop_back();
    return true;
  }
  bool key(Json::string_t& name) {
    if (!objects_.back().insert(name).second) {
      repeated_ = true;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool repeated() const { return repeated_; }

 private:
  bool enter() { return kinds_.size() + 1 <= kJsonNestingLimit; }

  std::vector<std::set<std::string>> objects_;
  std::vector<bool> kinds_;
  bool repeated_ = false;
};

}  // namespace

bool has_repeated_key(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  RepeatedKeyScan scan;
  Json::sax_parse(bytes.begin(), bytes.end(), &scan, nlohmann::detail::input_format_t::json, true, false);
  return scan.repeated();
}

}  // namespace quarn_store
