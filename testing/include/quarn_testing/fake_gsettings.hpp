#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_testing {

// A `gsettings` of the test's own, first on PATH while the object lives: it
// answers `gsettings get <schema> <key>` from a table and records every call.
// A key missing from the table exits with status 1, as an unknown key does.
class FakeGsettings {
 public:
  // A value that makes the program sleep instead of answering. A value
  // written "<sleep 0.3>'none'" answers 'none' after 0.3 seconds.
  static constexpr const char* hang = "<hang>";

  FakeGsettings();
  ~FakeGsettings();
  FakeGsettings(const FakeGsettings&) = delete;
  FakeGsettings& operator=(const FakeGsettings&) = delete;

  // Replaces the table: (schema, key) to the printed value.
  void set(std::map<std::pair<std::string, std::string>, std::string> table) const;
  // The "schema key" of every call so far, in order.
  std::vector<std::string> calls() const;
  void clear_calls() const;

 private:
  foundation_testing::TempDir folder_;
  std::string old_path_;
};

}  // namespace quarn_testing
