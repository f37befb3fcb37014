#include "quarn_installs/partials.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/unique_fd.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_installs {
namespace {

using std::filesystem::path;

TEST(PathListedTwice, CountsPathsEqualByBytesOrComponents) {
  struct Case {
    const char* name;
    std::vector<path> list;
    path asked;
    bool twice;
  };
  const Case cases[] = {
      {"a doubled separator", {"/d/Editor.tar.xz", "/d//Editor.tar.xz"}, "/d/Editor.tar.xz", true},
      {"once", {"/d/Editor.tar.xz", "/d/Other.tar.xz"}, "/d/Editor.tar.xz", false},
      {"an inner dot and a trailing separator", {"/d/./x/", "/d/x"}, "/d/x", true},
      {"a leading dot counts", {"./x", "x"}, "x", false},
      {"a dot-dot counts", {"/d/../x", "/x"}, "/x", false},
      {"empty only equals empty", {"", "", "."}, "", true},
      {"empty is not the dot", {"", "."}, ".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_listed_twice(c.list, c.asked), c.twice) << c.name;
}

TEST(FileNameClaimed, ByTheDownloadsPathItselfOrAFragmentOfItsName) {
  const std::set<std::string> claimed{"/d/Editor.tar.xz", "/d/Notes"};
  const std::set<std::string> fragments{"", "-7-2-", "quarn-native-99"};
  struct Case {
    const char* name;
    path file;
    bool is_claimed;
  };
  const Case cases[] = {
      {"the partial file of a claimed download", "/d/Editor.tar.xz.download", true},
      {"any single extension", "/d/Notes.part", true},
      {"the claimed path itself", "/d/Editor.tar.xz", true},
      {"two extensions more", "/d/Editor.tar.xz.a.b", false},
      {"another file", "/d/Other.tar.xz.download", false},
      {"case-sensitive", "/d/editor.tar.xz.download", false},
      {"a fragment inside the name", "/d/item-7-2-0.part", true},
      {"a fragment equal to the whole name", "/d/quarn-native-99", true},
      {"a fragment longer than the name", "/d/quarn-native-9", false},
      {"the empty fragment matches nothing", "/d/anything.part", false},
      {"no final normal component", "/d/quarn-native-99/..", false},
      {"a leading dot is no extension", "/d/.Notes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_claimed(claimed, fragments, c.file), c.is_claimed) << c.name;
  EXPECT_TRUE(file_name_claimed({"/d/quarn-native-99/.."}, {}, "/d/quarn-native-99/..")) << "only by the set";
  const std::string invalid = "/d/\xff.part";
  EXPECT_TRUE(file_name_claimed({"/d/\xef\xbf\xbd"}, {}, path(invalid))) << "invalid bytes are replaced";
}

class OpenFileAt : public foundation_testing::TempDirTest {
 protected:
  foundation::UniqueFd open_folder() const {
    return foundation::UniqueFd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

TEST_F(OpenFileAt, OpensAFileButNeverALinkOrANameWithANul) {
  temp.write_file("payload.bin", "data");
  std::filesystem::create_symlink(temp.path() / "payload.bin", temp.path() / "link.bin");
  const auto folder = open_folder();
  ASSERT_GE(folder.get(), 0);

  foundation::UniqueFd file(open_file_at(folder.get(), "payload.bin"));
  ASSERT_GE(file.get(), 0);
  char buffer[8] = {};
  EXPECT_EQ(::read(file.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  EXPECT_EQ(open_file_at(folder.get(), "link.bin"), -1) << "a link to a readable file";
  EXPECT_EQ(open_file_at(folder.get(), path(std::string("payload.bin\0x", 13))), -1);
  EXPECT_EQ(open_file_at(folder.get(), "missing"), -1);
  EXPECT_EQ(::fcntl(folder.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "the folder stays open";
}

TEST_F(OpenFileAt, APipeWithoutAWriterOpensAtOnce) {
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
  const auto folder = open_folder();
  foundation::UniqueFd pipe(open_file_at(folder.get(), "pipe"));
  EXPECT_GE(pipe.get(), 0);
}

}  // namespace
}  // namespace quarn_installs
