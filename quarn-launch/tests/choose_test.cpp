#include "quarn_launch/choose.hpp"

#include <gtest/gtest.h>

#include "project_record.hpp"

#include <fstream>
#include <mutex>

#include "foundation/log.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_launch {
namespace {

using testing::project_of;

namespace fs = std::filesystem;
using Type = EditorMatch::Type;

InstalledEditor ed(std::string version, std::optional<std::string> arch, std::string path = "/nowhere/Editor/Vorna") {
  return InstalledEditor{.version = std::move(version), .location = std::move(path), .architecture = std::move(arch), .manual = false};
}

TEST(ChooseEditor, MatchesVersionThenChangesetLabelThenArchitecture) {
  const std::vector<InstalledEditor> editors = {
      ed("2022.3.5f1-custom-abcdef12", std::nullopt), ed("2023.1.0f1", "x86_64"), ed("2023.1.0f1", "arm64"),
      ed("2021.3.1f1", std::nullopt), ed("2021.3.1f1", std::nullopt), ed("2020.1.0f1", "x86_64")};
  struct Case {
    std::string name;
    Project project;
    Type type;
    std::size_t index;  // of the editor given back
  } cases[] = {
      {"changeset build", project_of("/p", "2022.3.5f1", "ABCDEF1234"), Type::Found, 0},
      {"architecture picks", project_of("/p", "2023.1.0f1", std::nullopt, "arm64"), Type::Found, 2},
      {"no architecture, both have one", project_of("/p", "2023.1.0f1"), Type::Ambiguous, 1},
      {"no architecture, first without one", project_of("/p", "2021.3.1f1"), Type::Found, 3},
      {"only one of the version", project_of("/p", "2020.1.0f1", std::nullopt, "arm64"), Type::Found, 5},
      {"unknown version", project_of("/p", "2019.1.0f1"), Type::NotFound, 0},
      {"no version", project_of("/p"), Type::NotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EditorMatch match = find_installed_editor(editors, c.project);
    EXPECT_EQ(match.type, c.type);
    if (c.type != Type::NotFound) {
      ASSERT_TRUE(match.editor);
      EXPECT_EQ(*match.editor, editors[c.index]);
    }
    EXPECT_EQ(find_exact_installed_editor(editors, c.project).has_value(), c.type == Type::Found);
  }
}

TEST(ChooseEditor, ArchitectureToRecord) {
  const std::vector<InstalledEditor> editors = {ed("2023.1.0f1", "arm64"), ed("2022.1.0f1", "unknown")};
  struct Case {
    std::string version;
    std::optional<std::string> project_arch;
    bool no_default;
    std::string expected;
  } cases[] = {
      {"2023.1.0f1", "x86_64", false, "arm64"},   {"2022.1.0f1", "x86_64", false, "x86_64"},
      {"2022.1.0f1", std::nullopt, false, "unknown"}, {"2020.3.1f1", std::nullopt, false, "x86_64"},
      {"2021.2.0f0", std::nullopt, false, "x86_64"},  {"2021.2.0b7", std::nullopt, false, "x86_64"},
      {"2021.1.9f1", std::nullopt, false, "x86_64"},  {"2021.2.0f1", std::nullopt, false, "unknown"},
      {"2021.2.3f1", std::nullopt, false, "unknown"}, {"2022.1.0f1x", std::nullopt, false, "unknown"},
      {"2020.3.1f1", std::nullopt, true, "unknown"},  {"2021.2.0f0", "unknown", true, "unknown"},
      {"2020.3.1f1", "", false, "x86_64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_editor_architecture(c.version, std::nullopt, c.project_arch, c.no_default, editors), c.expected)
        << c.version << " " << c.project_arch.value_or("<none>") << " " << c.no_default;
  }
}

TEST(ChooseEditor, InstalledPlatformsAndBuildTargets) {
  foundation_testing::TempDir temp;
  const fs::path executable = temp / "Editor" / "Vorna";
  for (const char* folder : {"WindowsStandaloneSupport", "windowsstandalonesupport", "Facebook", "Unrelated",
                             "LinuxStandaloneSupport"}) {
    fs::create_directories(temp / "Editor" / "Data" / "PlaybackEngines" / folder);
  }
  const InstalledEditor editor{"2023.1.0f1", executable.string()};
  EXPECT_EQ(installed_build_targets(editor), (std::vector<std::string>{"StandaloneWindows64", "StandaloneLinux64"}));
  EXPECT_EQ(installed_platforms(editor),
            (std::vector<std::pair<std::string, std::string>>{{"Facebook", "WebGL"},
                                                              {"Linux", "StandaloneLinux64"},
                                                              {"Windows 64-bit", "StandaloneWindows64"},
                                                              {"Windows 64-bit", "StandaloneWindows64"}}));
  EXPECT_TRUE(installed_build_targets({"1", (temp / "none" / "Vorna").string()}).empty());
  EXPECT_EQ(playback_engines_folder("/opt/e/Editor/Vorna"), std::vector<std::string>{"/opt/e/Editor/Data/PlaybackEngines"});
  EXPECT_TRUE(playback_engines_folder("/").empty());
}

std::mutex g_mutex;
std::vector<std::string> g_diagnostics;
void capture(const foundation::log::Record& record) {
  std::lock_guard lock(g_mutex);
  g_diagnostics.emplace_back(record.message);
}

TEST(ChooseEditor, ResolvingTakesTheVersionTheFolderRecordsNow) {
  foundation::log::set_sink(&capture);
  foundation_testing::TempDir temp;
  const fs::path folder = temp / "Game";
  fs::create_directories(folder / "ProjectSettings");
  std::ofstream(folder / "ProjectSettings" / "ProjectVersion.txt")
      << "m_EditorVersion: 2023.1.0f1\nm_EditorVersionWithRevision: 2023.1.0f1 (abc123)\n";
  const fs::path present = temp.write_file("present/Editor/Vorna", "x");
  const std::vector<InstalledEditor> editors = {ed("2023.1.0f1", "arm64", present.string()),
                                                ed("2023.1.0f1", "x86_64", (temp / "deleted").string())};

  const Project moved = project_of(folder.string(), "2022.3.5f1", "old", "x86_64", "cloud");
  const Project resolved = resolve_open(moved, editors);
  EXPECT_EQ(resolved.version, "2023.1.0f1");
  EXPECT_EQ(resolved.changeset, "abc123");
  EXPECT_EQ(resolved.architecture, "arm64");  // the deleted editor is no candidate
  EXPECT_EQ(resolved.cloudProjectId, "cloud");
  ASSERT_EQ(g_diagnostics.size(), 1u);
  EXPECT_EQ(g_diagnostics[0],
            "open project: version on disk (2023.1.0f1) differs from the stored row (2022.3.5f1); launching the "
            "on-disk version");

  // The same version again: the changeset is replaced, nothing is logged.
  std::ofstream(folder / "ProjectSettings" / "ProjectVersion.txt") << "m_EditorVersion: 2023.1.0f1\n";
  const Project same = resolve_open(project_of(folder.string(), "2023.1.0f1", "old", "x86_64"), editors);
  EXPECT_EQ(same.changeset, std::nullopt);
  EXPECT_EQ(same.architecture, "x86_64");
  EXPECT_EQ(g_diagnostics.size(), 1u);

  // No version file: the stored values stay.
  const Project kept = resolve_open(project_of((temp / "none").string(), "1.0.0f1", "c"), editors);
  EXPECT_EQ(kept, (project_of((temp / "none").string(), "1.0.0f1", "c")));
}

}  // namespace
}  // namespace quarn_launch
