#include "quarn_testing/fake_gsettings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarn_testing {

FakeGsettings::FakeGsettings() {
  const char* path = std::getenv("PATH");
  old_path_ = path != nullptr ? path : "/usr/bin:/bin";
  const auto script = folder_.write_file("bin/gsettings", R"(#!/bin/sh
here=$(dirname "$0")
printf '%s %s\n' "$2" "$3" >> "$here/calls"
value=$(awk -F '\t' -v key="$2 $3" '$1 == key { print $2; found = 1; exit } END { exit !found }' "$here/table") || exit 1
case "$value" in
  "<hang>") exec sleep 30 ;;
  "<sleep "*) delay=${value#<sleep }; sleep "${delay%%>*}"; value=${value#*>} ;;
esac
printf '%s\n' "$value"
)");
  ::chmod(script.c_str(), 0755);
  folder_.write_file("bin/table", "");
  folder_.write_file("bin/calls", "");
  ::setenv("PATH", ((folder_ / "bin").string() + ":" + old_path_).c_str(), 1);
}

FakeGsettings::~FakeGsettings() { ::setenv("PATH", old_path_.c_str(), 1); }

void FakeGsettings::set(std::map<std::pair<std::string, std::string>, std::string> table) const {
  std::string text;
  for (const auto& [where, value] : table) text += where.first + " " + where.second + "\t" + value + "\n";
  folder_.write_file("bin/table", text);
}

std::vector<std::string> FakeGsettings::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(foundation_testing::read_file(folder_ / "bin/calls"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakeGsettings::clear_calls() const { folder_.write_file("bin/calls", ""); }

}  // namespace quarn_testing
