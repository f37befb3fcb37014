#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation_testing/child_process.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/locations.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/settings_store.hpp"

namespace quarn_zeph::settings_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

class Locations : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
  }
  std::string log() const {
    const fs::path file = config() / "logs" / "info-log.json";
    return fs::exists(file) ? read_file(file) : std::string();
  }
  std::string default_root() const { return (temp / "home" / "Vorna" / "Quarn" / "Editor").string(); }
};

TEST_F(Locations, InstallLocation) {
  const std::string folder = temp.path().string();
  // A missing folder: nothing written, the editor list not asked.
  const auto missing = set_install_location((temp / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (temp / "missing").string() + " is not a directory");
  EXPECT_FALSE(fs::exists(document("secondaryInstallPath")));
  EXPECT_EQ(log().find("could not keep"), std::string::npos);

  // A writable folder is stored; the editors of the old location (the
  // default root: always scanned) need no kept entry.
  EXPECT_EQ(set_install_location(folder).value_or("error"), folder);
  EXPECT_EQ(read_file(document("secondaryInstallPath")), "\"" + folder + "\"");
  EXPECT_EQ(log().find("could not keep"), std::string::npos) << log();

  // Moving back to the default root keeps the editor of the old location
  // listed.
  temp.write_file("6000.0.23f1/Editor/Vorna", "#!/bin/sh\n");
  EXPECT_EQ(set_install_location(default_root()).value_or("error"), default_root());
  EXPECT_EQ(read_file(document("secondaryInstallPath")), R"("")");
  EXPECT_EQ(log().find("could not keep"), std::string::npos) << log();
  EXPECT_NE(read_file(document("editors-v2")).find(R"("location":[")" + folder + R"(/6000.0.23f1/Editor/Vorna"],"manual":true,"keptAfterLocationChange":true)"),
            std::string::npos)
      << read_file(document("editors-v2"));
}

TEST_F(Locations, ProjectsLocation) {
  const auto inside = set_projects_location(fs::canonical("/proc/self/exe").parent_path().string());
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().kind, LocationErrorKind::ProtectedLocation);
  EXPECT_EQ(inside.error().text(), "the picked folder is inside the Quarn installation directory");

  fs::create_directory(temp / "bad:name");
  const auto bad_name = set_projects_location((temp / "bad:name").string());
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind, LocationErrorKind::UnusableLocation);
  EXPECT_EQ(bad_name.error().text(), "the picked projects location cannot be used");
  EXPECT_EQ(set_projects_location((temp / "missing").string()).error().kind, LocationErrorKind::UnusableLocation);
  EXPECT_FALSE(fs::exists(document("projectDir")));

  EXPECT_EQ(set_projects_location(temp.path().string()).value_or("error"), temp.path().string());
  EXPECT_EQ(read_file(document("projectDir")), R"({"directoryPath":")" + temp.path().string() + R"("})");
}

TEST_F(Locations, RememberingAnImportedLocation) {
  const std::string folder = temp.path().string();
  EXPECT_FALSE(remember_imported_projects_location(folder, false, 3));
  EXPECT_FALSE(remember_imported_projects_location(folder, true, 0));
  const auto remembered = remember_imported_projects_location(folder, true, 3);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->previous, (temp / "home").string());  // HOME: nothing stored before
  EXPECT_EQ(remembered->stored, folder);
  fs::last_write_time(document("projectDir"), fs::file_time_type{});
  EXPECT_FALSE(remember_imported_projects_location(folder, true, 3));  // already the default
  EXPECT_EQ(fs::last_write_time(document("projectDir")), fs::file_time_type{});
}

// The configuration directory refuses the write (the lock cannot be made) to
// an unprivileged user: the log names the kind of the file system's error.
TEST_F(Locations, AFailedRememberLogsTheErrorKind) {
  fs::create_directories(config() / "logs");
  fs::create_directory(temp / "chosen");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(config().c_str(), 0755);
  ::chmod((config() / "logs").c_str(), 0777);
  ::chmod((temp / "chosen").c_str(), 0777);
  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + temp.path().string(), "HOME=" + (temp / "home").string(),
                                          "REMEMBER_FOLDER=" + (temp / "chosen").string(), "PATH=/usr/bin:/bin"};
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=LocationsChild.Remember"},
       .environment = environment});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  // The folder test as that user, on a folder only root may write to.
  EXPECT_NE(result.out.find("refused: cannot write to " + temp.path().string() + ": Permission denied (PermissionDenied)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(log().find(R"x("msg":"import projects: could not save the default projects location (PermissionDenied)")x"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(document("projectDir")));
}

TEST(LocationsChild, Remember) {
  const char* folder = std::getenv("REMEMBER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  EXPECT_FALSE(remember_imported_projects_location(folder, true, 1));
  const std::string root_only = fs::path(folder).parent_path().string();
  const auto refused = quarn_store::set_project_dir(root_only);
  ASSERT_FALSE(refused);
  std::printf("refused: %s (%s)\n", refused.error().text().c_str(), io_error_kind_text(refused.error()).c_str());
}

TEST(IoErrorKindText, PerErrorNumber) {
  const std::pair<int, const char*> cases[] = {
      {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},     {ENOENT, "NotFound"},
      {EEXIST, "AlreadyExists"},    {ENOTDIR, "NotADirectory"},      {EROFS, "ReadOnlyFilesystem"},
      {ENOSPC, "StorageFull"},      {EDQUOT, "QuotaExceeded"},       {ELOOP, "FilesystemLoop"},
      {ENAMETOOLONG, "InvalidFilename"}, {ENOTSUP, "Unsupported"},   {EMFILE, "TooManyOpenFiles"},
      {ESTALE, "StaleNetworkFileHandle"}, {EXDEV, "CrossesDevices"}, {EBADF, "Uncategorized"},
  };
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(io_error_kind_text(quarn_store::io_error("cannot write to /x", number)), name) << number;
  }
  EXPECT_EQ(io_error_kind_text(quarn_store::StoreError{quarn_store::StoreErrorKind::Quiesced, "quiesced", {}}),
            "not an IO error");
}

}  // namespace
}  // namespace quarn_zeph::settings_store
