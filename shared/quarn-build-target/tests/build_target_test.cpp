#include "quarn_build_target/build_target.hpp"

#include <gtest/gtest.h>

#include "fixture_writer.hpp"

namespace quarn_build_target::build_target {
namespace {

using build_target_test::Bytes;
using build_target_test::field;
using build_target_test::Fixture;
using build_target_test::settings_data;
using build_target_test::settings_tree;
using build_target_test::write_file;
using Kind = ActiveBuildTarget::Kind;

const ActiveBuildTarget kUnreadable{Kind::Unreadable, {}};
const ActiveBuildTarget kNotSet{Kind::NotSet, {}};
ActiveBuildTarget found(std::string name) { return {Kind::Found, std::move(name)}; }

// One settings object of class 162, typed by index or by class id as the
// version asks.
Fixture settings_fixture(std::uint32_t version, bool big_endian, bool common, std::int32_t target = 19) {
  Fixture f;
  f.version = version;
  f.big_endian = big_endian;
  f.common_strings = common;
  f.types.push_back({162, settings_tree()});
  f.objects.push_back({1, version >= 16 ? 0 : 162, settings_data(big_endian, target)});
  return f;
}

struct Layout {
  std::uint32_t version;
  bool big_endian;
  bool common;
};
constexpr Layout kLayouts[] = {
    {8, false, false}, {8, true, false},  {9, false, false},  {9, true, false},   {10, true, true},
    {11, false, false}, {17, false, true}, {17, true, false}, {22, false, true},  {22, true, true},
    {22, false, false}, {23, true, true},  {23, false, false},
};

std::string describe(const Layout& l) {
  return "version " + std::to_string(l.version) + (l.big_endian ? " big-endian" : " little-endian") +
         (l.common ? " common strings" : " local strings");
}

TEST(ActiveBuildTarget, EveryLayoutYieldsItsTarget) {
  for (const Layout& l : kLayouts) {
    EXPECT_EQ(read_active_build_target(write_file(settings_fixture(l.version, l.big_endian, l.common))),
              found("StandaloneWindows64"))
        << describe(l);
  }
}

TEST(ActiveBuildTarget, NumbersAndTheirNames) {
  const struct {
    std::int32_t number;
    ActiveBuildTarget result;
  } cases[] = {{19, found("StandaloneWindows64")}, {24, found("StandaloneLinux64")}, {49, found("Kepler")},
               {2, found("StandaloneOSX")},        {13, found("Android")},          {1, kNotSet},
               {3, kNotSet},                       {22, kNotSet},                   {50, kNotSet},
               {-19, kNotSet}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_active_build_target(write_file(settings_fixture(22, false, true, c.number))), c.result) << c.number;
  }
}

std::string file_with_target_field(const std::string& type, const std::string& value_bytes) {
  Fixture f;
  f.types.push_back({162, field("EditorUserBuildSettings", "Base", {field(type, "m_ActiveBuildTarget")})});
  f.objects.push_back({1, 0, value_bytes});
  return write_file(f);
}

TEST(ActiveBuildTarget, TheFieldMustHoldAWholeNumber) {
  const auto f32 = [](float v) {
    Bytes b(false);
    b.f32(v);
    return b.str();
  };
  const auto i64 = [](std::int64_t v) {
    Bytes b(false);
    b.i64(v);
    return b.str();
  };
  Bytes text(false);
  text.u32(7);
  text.raw("Android");
  text.raw(std::string(1, '\0'));
  EXPECT_EQ(read_active_build_target(file_with_target_field("float", f32(13.0f))), found("Android"));
  EXPECT_EQ(read_active_build_target(file_with_target_field("float", f32(13.5f))), kNotSet);
  EXPECT_EQ(read_active_build_target(file_with_target_field("SInt64", i64(45))), found("EmbeddedLinux"));
  EXPECT_EQ(read_active_build_target(file_with_target_field("UInt64", i64(46))), found("QNX"));
  EXPECT_EQ(read_active_build_target(file_with_target_field("string", text.str())), kNotSet);
  EXPECT_EQ(read_active_build_target(file_with_target_field("bool", std::string(1, '\x01'))), kNotSet);
}

TEST(ActiveBuildTarget, OnlyTheFirstObjectWithATreeIsLookedAt) {
  // Without type trees there is no settings object.
  Fixture without = settings_fixture(22, false, true);
  without.trees = false;
  EXPECT_EQ(read_active_build_target(write_file(without)), kNotSet);

  // An object of a type the table lacks is passed over; the first one with a
  // tree lacks the field, so a later one that has it is not consulted.
  Fixture f;
  f.types.push_back({1, field("GameObject", "Base", {field("int", "m_Layer")})});
  f.types.push_back({162, settings_tree()});
  f.objects.push_back({7, 5, settings_data(false, 19)});
  f.objects.push_back({8, 0, std::string(4, '\0')});
  f.objects.push_back({9, 1, settings_data(false, 19)});
  EXPECT_EQ(read_active_build_target(write_file(f)), kNotSet);
  f.objects.erase(f.objects.begin() + 1);
  EXPECT_EQ(read_active_build_target(write_file(f)), found("StandaloneWindows64"));
}

TEST(ActiveBuildTarget, BrokenFilesAreUnreadable) {
  EXPECT_EQ(read_active_build_target(std::string(10, '\0')), kUnreadable);
  // The settings object's data runs past the end of the file.
  std::string file = write_file(settings_fixture(22, false, true));
  file.resize(file.size() - 2);
  EXPECT_EQ(read_active_build_target(file), kUnreadable);
  // A data offset that points past the end.
  Fixture f = settings_fixture(22, false, true);
  std::string moved = write_file(f);
  for (int i = 32; i < 40; ++i) moved[i] = '\x7f';
  EXPECT_EQ(read_active_build_target(moved), kUnreadable);
}

// Cutting a file anywhere leaves it unreadable, never a crash. Below version 9
// the metadata ends the file, and its last entry's class id and destroyed
// flag are skipped unread, so a cut there still reads the data before it.
TEST(ActiveBuildTarget, EveryTruncationIsUnreadable) {
  for (const Layout& l : kLayouts) {
    const std::string file = write_file(settings_fixture(l.version, l.big_endian, l.common));
    const std::size_t unread_tail = l.version < 9 ? 4 : 0;
    for (std::size_t length = 0; length < file.size(); ++length) {
      const auto result = read_active_build_target(std::string_view(file).substr(0, length));
      if (length >= file.size() - unread_tail) {
        EXPECT_EQ(result, found("StandaloneWindows64")) << describe(l) << " cut at " << length;
      } else {
        EXPECT_EQ(result, kUnreadable) << describe(l) << " cut at " << length;
      }
    }
  }
}

}  // namespace
}  // namespace quarn_build_target::build_target
