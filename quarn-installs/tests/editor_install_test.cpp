#include "quarn_installs/editor_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_installs/registration.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs::install_exec {
namespace {

using Kind = InstallFailure::Kind;

std::filesystem::path& default_root() {
  static std::filesystem::path root;
  return root;
}

TEST(EditorInstallerKind, FromTheLastExtension) {
  const std::pair<std::string, std::optional<InstallerKind>> cases[] = {
      {"/d/Editor.TAR.XZ", InstallerKind::TarXz}, {"/d/e.zip", InstallerKind::Zip},  {"/d/e.Pkg", InstallerKind::Pkg},
      {"/d/e.exe", InstallerKind::Exe},          {"/d/e.tar.gz", std::nullopt},     {"/d/editor", std::nullopt},
      {"/d/.xz", std::nullopt},                  {"/d/..", std::nullopt},           {"/d/e.x\xffz", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(editor_installer_kind(path), kind) << path;
}

TEST(ExtractionFailureKind, EachUnpackingFailureHasItsKind) {
  using Error = quarn_install_state::extraction::ExtractionError;
  foundation_testing::TempDir temp;
  const auto archive = temp.write_file("e.tar.xz", "x");
  const auto file = temp.write_file("a-file", "x");
  std::filesystem::create_directories(temp / "folder");
  auto io = [](std::errc code) { return Error{Error::Kind::Io, "", {}, std::make_error_code(code)}; };
  const struct {
    Error error;
    std::filesystem::path archive;
    std::filesystem::path folder;
    Kind kind;
  } cases[] = {
      {{Error::Kind::TimedOut, "", std::chrono::seconds(3600), {}}, archive, temp / "folder", Kind::TimedOut},
      {{Error::Kind::Failed, "xar: Payload member is damaged"}, archive, temp / "folder", Kind::CouldNotExtract},
      {{Error::Kind::Failed, "no .app bundle inside"}, archive, temp / "folder", Kind::CouldNotExtract},
      {{Error::Kind::Failed, "tar exited with 2"}, archive, temp / "folder", Kind::InstallFailed},
      {io(std::errc::no_such_file_or_directory), archive, temp / "missing", Kind::InstallLocationUnavailable},
      {io(std::errc::not_a_directory), archive, file, Kind::InstallLocationUnavailable},
      {io(std::errc::no_such_file_or_directory), archive, temp / "folder", Kind::InstallFailed},
      {io(std::errc::no_such_file_or_directory), temp / "gone.tar.xz", temp / "missing", Kind::InstallFailed},
      {io(std::errc::permission_denied), archive, temp / "missing", Kind::InstallFailed},
      {{Error::Kind::Unsupported}, archive, temp / "missing", Kind::InstallFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extraction_failure_kind(c.error, c.archive, c.folder), c.kind) << c.error.text() << " " << c.folder;
  }
}

class EditorInstall : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    ::setenv("APPIMAGE", "/opt/vq/vornaquarn.AppImage", 1);
    default_root() = temp / "editors";
    install_seam::install({.default_install_root = [] { return default_root(); }});
  }

  // A real editor archive, made with the system's tar.
  std::filesystem::path make_archive(const std::string& name, bool with_editor = true) {
    const auto staging = temp / ("staging-" + name);
    if (with_editor) {
      temp.write_file("staging-" + name + "/Editor/Vorna", "#!/bin/sh\necho editor\n");
      temp.write_file("staging-" + name + "/Editor/Data/Resources/LargeVornaAppIcon.png",
                      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30", 24));
    }
    temp.write_file("staging-" + name + "/Editor/Data/readme.txt", "data");
    const auto archive = temp / "downloads" / name;
    std::filesystem::create_directories(archive.parent_path());
    const bool zip = name.ends_with(".zip");
    auto made = foundation_testing::run_child(
        {.argv = zip ? std::vector<std::string>{"sh", "-c", "cd '" + staging.string() + "' && zip -qr '" +
                                                                archive.string() + "' Editor"}
                     : std::vector<std::string>{"tar", "-cJf", archive.string(), "-C", staging.string(), "Editor"}});
    EXPECT_TRUE(made.exited_with(0)) << made.err;
    return archive;
  }

  std::expected<EditorInstallOutcome, InstallError> install(const EditorInstallRequest& request) {
    return install_editor(request, InstallPhaseReporter([this](std::uint8_t phase) {
                            std::lock_guard lock(mutex);
                            phases.push_back(phase);
                          }));
  }

  std::string slot_rows() {
    auto result = foundation_testing::run_child(
        {.argv = {"sqlite3", "-batch", "-cmd", ".timeout 10000",
                  (installs_test::config_dir(temp.path()) / "install-state/install-state.db").string(),
                  "SELECT COUNT(*) FROM installs"}});
    return result.out;
  }

  std::mutex mutex;
  std::vector<int> phases;
};

TEST_F(EditorInstall, AnArchiveBecomesAnEditorFolderWithItsDesktopEntry) {
  const auto archive = make_archive("vorna-6000.0.1f1.tar.xz");
  auto outcome = install({"6000.0.1f1", "x86_64", archive, {"android", "ios"}});
  ASSERT_TRUE(outcome) << outcome.error().describe();
  EXPECT_EQ(outcome->version, "6000.0.1f1");
  EXPECT_EQ(outcome->folder, temp / "editors/6000.0.1f1");
  EXPECT_EQ(outcome->executable, temp / "editors/6000.0.1f1/Editor/Vorna");
  EXPECT_EQ(foundation_testing::read_file(outcome->executable), "#!/bin/sh\necho editor\n");
  EXPECT_EQ(phases, (std::vector<int>{0, 1}));
  EXPECT_EQ(slot_rows(), "0\n");
  const auto entry = temp / "data/applications/vornaquarn-vorna-editor.desktop";
  auto validated = foundation_testing::run_child({.argv = {"desktop-file-validate", entry.string()}});
  EXPECT_TRUE(validated.exited_with(0) && validated.out.empty()) << validated.out << validated.err;
  EXPECT_TRUE(std::filesystem::exists(temp / "data/icons/hicolor/48x48/apps/vornaquarn-vorna-editor.png"));
  EXPECT_TRUE(installs_test::logged("install_editor: deploying 6000.0.1f1 to " + outcome->folder.string()));

  // The driver then writes the registration files.
  ASSERT_TRUE(write_registration_files({outcome->folder, "6000.0.1f1", "x86_64", {}, std::nullopt, std::nullopt,
                                        std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(outcome->folder / "modules.json"));
  EXPECT_TRUE(std::filesystem::exists(outcome->folder / "metadata.quarn.json"));

  // Installed once more, the editor goes beside the first one.
  auto again = install({"6000.0.1f1", "x86_64", make_archive("again.zip"), {}});
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(again->folder, temp / "editors/6000.0.1f1-x86_64");
  EXPECT_EQ(again->executable, temp / "editors/6000.0.1f1-x86_64/Editor/Vorna");
  auto third = install({"6000.0.1f1", "x86_64", archive, {}});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().failure->kind, Kind::InstallFailed);
}

TEST_F(EditorInstall, TheUsersInstallRootComesFromTheStore) {
  const auto config = installs_test::config_dir(temp.path());
  const auto archive = make_archive("e.tar.xz");
  const std::pair<quarn_store::Json, std::filesystem::path> cases[] = {
      {quarn_store::Json(""), temp / "editors/1.0.0f1"},
      {quarn_store::Json(5), temp / "editors/1.0.0f2"},
      {quarn_store::Json((temp / "mine").string()), temp / "mine/1.0.0f3"},
  };
  int n = 1;
  for (const auto& [value, folder] : cases) {
    ASSERT_TRUE(quarn_store::write_document(config, "secondaryInstallPath", value));
    auto outcome = install({"1.0.0f" + std::to_string(n++), "x86_64", archive, {}});
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_EQ(outcome->folder, folder);
  }
}

TEST_F(EditorInstall, FailuresBeforeTheSlotTouchNothing) {
  const auto archive = make_archive("e.tar.xz");
  const auto tgz = temp.write_file("downloads/e.tar.gz", "x");
  const struct {
    EditorInstallRequest request;
    Kind kind;
  } cases[] = {
      {{"6000.0.1f1", "x86_64", temp / "downloads/gone.tar.xz", {}}, Kind::InstallerMissing},
      {{"6000.0.1f1", "x86_64", tgz, {}}, Kind::UnsupportedInstaller},
      {{". .", "x86_64", archive, {}}, Kind::InstallFailed},
      {{"6000/0", "x86_64", archive, {}}, Kind::InstallFailed},
  };
  for (const auto& c : cases) {
    phases.clear();
    auto outcome = install(c.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().failure->kind, c.kind) << c.request.version;
    EXPECT_EQ(phases, std::vector<int>{0});
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "editors"));
}

TEST_F(EditorInstall, AnotherProcessesInstallIsALockConflict) {
  ASSERT_TRUE(open_install_state());
  auto result = foundation_testing::run_child(
      {.argv = {"sqlite3", "-batch", (installs_test::config_dir(temp.path()) / "install-state/install-state.db").string(),
                "INSERT INTO installs VALUES (1, '2022.3.1f1', '2022.3.1f1', '[]', 'installing', " +
                    std::to_string(::getppid()) + ", 1, 1, 'cli')"}});
  ASSERT_TRUE(result.exited_with(0)) << result.err;
  auto outcome = install({"6000.0.1f1", "x86_64", make_archive("e.tar.xz"), {}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(*outcome.error().failure, InstallFailure::lock_conflict("2022.3.1f1", ::getppid()));
  EXPECT_EQ(phases, std::vector<int>{0});
  EXPECT_FALSE(std::filesystem::exists(temp / "editors/6000.0.1f1"));
}

TEST_F(EditorInstall, AFailedDeploymentRemovesTheFolderItMade) {
  const struct {
    std::filesystem::path archive;
    Kind kind;
  } cases[] = {
      {make_archive("no-editor.tar.xz", /*with_editor=*/false), Kind::InstallFailed},
      {temp.write_file("downloads/e.pkg", "xar!"), Kind::UnsupportedInstaller},
      {temp.write_file("downloads/broken.tar.xz", "this is no archive"), Kind::InstallFailed},
  };
  for (const auto& c : cases) {
    phases.clear();
    auto outcome = install({"6000.0.1f1", "x86_64", c.archive, {}});
    ASSERT_FALSE(outcome) << c.archive;
    EXPECT_EQ(outcome.error().failure->kind, c.kind) << c.archive << " " << outcome.error().describe();
    EXPECT_EQ(phases, (std::vector<int>{0, 1}));
    EXPECT_FALSE(std::filesystem::exists(temp / "editors/6000.0.1f1")) << c.archive;
    EXPECT_EQ(slot_rows(), "0\n");
  }
}

// The archive breaks off after the editor program: unpacking fails, and the
// program that did come out does not make the install count as done.
TEST_F(EditorInstall, AnArchiveThatFailedToUnpackIsNotInstalledThoughTheProgramExists) {
  temp.write_file("staging-cut/Editor/Vorna", "#!/bin/sh\n");
  std::string noise(4 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  temp.write_file("staging-cut/Editor/Data/big.bin", noise);
  const auto archive = temp / "downloads/cut.tar.xz";
  std::filesystem::create_directories(archive.parent_path());
  ASSERT_TRUE(foundation_testing::run_child({.argv = {"tar", "-cJf", archive.string(), "-C", (temp / "staging-cut").string(),
                                                 "Editor/Vorna", "Editor/Data/big.bin"}})
                  .exited_with(0));
  std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
  auto outcome = install({"6000.0.1f1", "x86_64", archive, {}});
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().failure->kind, Kind::LockConflict);
  EXPECT_FALSE(std::filesystem::exists(temp / "editors/6000.0.1f1"));
}

// Two installs of one version in this process at once share the slot but
// never the folder.
TEST_F(EditorInstall, TwoInstallsOfOneProcessNeverShareAFolder) {
  const auto archive = make_archive("e.tar.xz");
  // A tar that takes its time, so that the two installs overlap.
  temp.write_file("bin/tar", "#!/bin/sh\nsleep 1\nexec /usr/bin/tar \"$@\"\n");
  ::chmod((temp / "bin/tar").c_str(), 0755);
  ::setenv("PATH", ((temp / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  auto first = std::async(std::launch::async, [&] { return install({"6000.0.1f1", "x86_64", archive, {}}); });
  auto second = std::async(std::launch::async, [&] { return install({"6000.0.1f1", "x86_64", archive, {}}); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().describe();
  ASSERT_TRUE(b) << b.error().describe();
  EXPECT_NE(a->folder, b->folder);
  EXPECT_TRUE(std::filesystem::exists(a->executable));
  EXPECT_TRUE(std::filesystem::exists(b->executable));
  EXPECT_EQ(slot_rows(), "0\n");
}

}  // namespace
}  // namespace quarn_installs::install_exec
