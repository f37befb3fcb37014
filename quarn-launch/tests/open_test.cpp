#include <gtest/gtest.h>

#include "project_record.hpp"

#include "launch_fixture.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_launch/open.hpp"
#include "quarn_launch/spawn.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/held_process.hpp"

namespace quarn_launch {
namespace {

using testing::project_of;

using testing::LaunchTest;
namespace fs = std::filesystem;
using quarn_store::Json;
using Kind = LaunchError::Kind;

class OpenProject : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    seam::install({
        .open_project_event = [this](const seam::OpenProjectEvent& event) { events.push_back(event); },
        .pre_launch_hook = [this](std::string_view path) { hooked.emplace_back(path); },
    });
  }

  InstalledEditor editor(const std::string& version = "2023.1.0f1", bool located = false) {
    return InstalledEditor{.version = version, .location = make_editor(version).string(), .architecture = "x86_64", .manual = located};
  }

  // Every start is logged before open_project returns, so once it has
  // returned without that line no editor was started, nor will one be.
  bool started_an_editor() {
    const auto lines = logs();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("info Spawning editor instance"); });
  }

  std::vector<seam::OpenProjectEvent> events;
  std::vector<std::string> hooked;
};

TEST_F(OpenProject, StartsTheEditorWithItsCommandLineAndRecordsTheOpen) {
  const fs::path folder = make_project("Game");
  std::ofstream(folder / "ProjectSettings" / "ProjectSettings.asset") << "PlayerSettings:\n  productGUID: 0a1b2c\n";
  register_project(folder, {{"version", "2022.3.5f1"}, {"changeset", "abc"}, {"architecture", "unknown"}});
  ASSERT_TRUE(quarn_store::write_document(config_dir(), "projectsInfo",
                                          Json{{folder.string(), {{"cliArgs", "-batch  'a b' -logFile"}}}}));
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  seam::install({.session_id_provider = [] { return std::string("session-1"); }});
  const Project project = project_of(folder.string(), "2022.3.5f1", "abc", "unknown", "cloud-9");

  ASSERT_TRUE(open_project(editor(), project, std::nullopt, "projects", false, std::nullopt));
  ASSERT_TRUE(editor_ran());

  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"-projectpath", folder.string(), "-acceptSoftwareTermsForThisRunOnly", "-batch",
                                      "a b", "-logFile", "-useQuarn", "-quarnIPC", "-cloudEnvironment", "production",
                                      "-quarnSessionId", "session-1"}));
  const std::string environment = foundation_testing::read_file(record().string() + ".env");
  EXPECT_EQ(environment.find("NODE_OPTIONS"), std::string::npos);
  EXPECT_NE(environment.find("HOME=" + (temp / "home").string()), std::string::npos);
  EXPECT_EQ(foundation_testing::read_file(record().string() + ".cwd"), (temp / "tmp").string() + "\n");

  // The log names the executable and masks the project path and the session.
  const auto lines = logs();
  const std::string spawned =
      "info Spawning editor instance with command: Vorna, and arguments: [\"-projectpath\", \"***\", "
      "\"-acceptSoftwareTermsForThisRunOnly\", \"-batch\", \"a b\", \"-logFile\", \"-useQuarn\", \"-quarnIPC\", "
      "\"-cloudEnvironment\", \"production\", \"-quarnSessionId\", \"***\"]";
  EXPECT_NE(std::find(lines.begin(), lines.end(), spawned), lines.end()) << ::testing::PrintToString(lines);

  // Recency: the editor's version, the changeset of the old version dropped,
  // "unknown" recorded as x86_64.
  const Json data = registry_data(folder);
  EXPECT_EQ(data.value("version", ""), "2023.1.0f1");
  EXPECT_FALSE(data.contains("changeset"));
  EXPECT_EQ(data.value("architecture", ""), "x86_64");
  EXPECT_TRUE(data.contains("lastModified") && data["lastModified"].get<std::int64_t>() > 1);

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].editor_version, "2023.1.0f1");
  EXPECT_EQ(events[0].product_guid, "0a1b2c");
  EXPECT_EQ(events[0].cloud_project_id, "cloud-9");
  EXPECT_EQ(events[0].source, "projects");
  EXPECT_EQ(hooked, std::vector<std::string>{folder.string()});
}

TEST_F(OpenProject, AnEditorThatDiesAtOnceIsReportedAsAnEarlyExit) {
  ::setenv("FAKE_EDITOR_EXIT", "3", 1);
  set_early_exit_limit(std::chrono::seconds(60));  // a slow start on a loaded machine is still early
  const fs::path folder = make_project("Game");
  ASSERT_TRUE(open_project(editor(), project_of(folder.string()), std::nullopt, "projects", false, std::nullopt));
  auto lines = wait_for_log("warn editor exited early on Linux");
  std::vector<std::string> watcher;
  for (const auto& line : lines) {
    if (!line.starts_with("info Spawning")) watcher.push_back(line);
  }
  ASSERT_EQ(watcher.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(watcher[0], "info child process exited with code 3");
  EXPECT_EQ(watcher[1], "error Editor exited with code 3");
  EXPECT_TRUE(watcher[2].starts_with("warn editor exited early: Code(3) status=exit status: 3 elapsed_ms=")) << watcher[2];
  EXPECT_EQ(watcher[3],
            "warn editor exited early on Linux; a missing or renamed system library may be the cause (e.g. libxml2 "
            "on Ubuntu 25.10+)");
  const auto exits = take_exit_events();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].early);
  EXPECT_EQ(exits[0].create_path, std::nullopt);
  EXPECT_EQ(exits[0].launch_id, 1u);
  EXPECT_EQ(running_editor_count(), 0u);
}

TEST_F(OpenProject, AnEditorThatStaysUpIsCountedAndItsLaterEndIsNotReported) {
  stay_up();
  const fs::path folder = make_project("Game");
  ASSERT_TRUE(open_project(editor(), project_of(folder.string()), std::nullopt, "projects", false, std::nullopt));
  ASSERT_TRUE(editor_ran());
  EXPECT_EQ(running_editor_count(), 1u);
  // Past the early window a crash is only logged.
  set_early_exit_limit(std::chrono::milliseconds(0));
  int pid = 0;
  std::ifstream(record().string() + ".pid") >> pid;
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSEGV);
  wait_for_log("info child process exited with code null");
  for (int i = 0; i < 200 && running_editor_count() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(running_editor_count(), 0u);
  EXPECT_FALSE(has_exit_events());
}

TEST_F(OpenProject, AProjectLockedByAnotherProcessIsNeverStartedTwice) {
  const fs::path folder = make_project("Game");
  fs::create_directories(folder / "Temp");
  const std::string lock_file = (folder / "Temp" / "VornaLockfile").string();
  std::ofstream(lock_file).flush();
  register_project(folder, {{"version", "2022.3.5f1"}});
  foundation_testing::HeldProcess holder({"flock", "-x", lock_file, "sh", "-c", "echo held; cat"});
  ASSERT_TRUE(holder.wait_for("held"));

  int activations = 0;
  bool take = false;
  seam::install({.connected_activate = [&](std::string_view) {
    ++activations;
    return take;
  }});
  const Project project = project_of(folder.string(), "2022.3.5f1");

  // From a dialog: refused at once, no editor asked.
  auto refused = open_project(editor(), project, std::nullopt, "open", true, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holds(Kind::ProjectAlreadyOpen));
  EXPECT_EQ(activations, 0);

  // No connected editor takes it: refused, nothing started.
  refused = open_project(editor(), project, std::nullopt, "projects", false, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(LaunchError::code(refused.error()), "project-already-open");
  EXPECT_EQ(activations, 1);

  // The editor that has it open comes forward; nothing else happens.
  take = true;
  ASSERT_TRUE(open_project(editor(), project, std::nullopt, "projects", false, std::nullopt));
  const auto lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info open project: already open; activated its running Editor"),
            lines.end());
  EXPECT_EQ(hooked, std::vector<std::string>{folder.string()});
  EXPECT_FALSE(registry_data(folder).contains("lastModified"));
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(record().string() + ".done"));
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(OpenProject, AConnectedEditorThatTakesTheProjectStartsNothingButTheOpenIsRecorded) {
  const fs::path folder = make_project("Game");
  register_project(folder, {{"version", "2023.1.0f1"}, {"changeset", "keep"}});
  seam::install({.connected_open = [](std::string_view) { return true; }});
  ASSERT_TRUE(open_project(editor(), project_of(folder.string(), "2023.1.0f1"), std::nullopt, "projects", false,
                           std::nullopt));
  EXPECT_FALSE(started_an_editor());
  EXPECT_FALSE(fs::exists(record().string() + ".done"));
  const Json data = registry_data(folder);
  EXPECT_TRUE(data.contains("lastModified"));
  EXPECT_EQ(data.value("changeset", ""), "keep");  // same version: the changeset stays
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(OpenProject, AProjectOutsideTheRegistryStartsWithoutARecencyWrite) {
  const fs::path folder = make_project("Loose");
  register_project(temp / "other", {{"version", "1"}});
  ASSERT_TRUE(open_project(editor(), project_of(folder.string()), std::nullopt, "deeplink", false, std::nullopt));
  ASSERT_TRUE(editor_ran());
  EXPECT_EQ(events.size(), 1u);
  auto connection = quarn_project_registry::open_registry(config_dir());
  auto rows = quarn_project_registry::query(*connection, "SELECT path FROM projects");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(OpenProject, FolderAndEditorChecksFailBeforeAnythingStarts) {
  const fs::path folder = make_project("Game");
  const fs::path empty_exec = temp / "empty" / "Editor" / "Vorna";
  fs::create_directories(empty_exec.parent_path());
  std::ofstream(empty_exec).flush();
  const std::string gone = (temp / "deleted" / "Editor" / "Vorna").string();
  struct Case {
    std::string name;
    std::string project;
    InstalledEditor editor;
    std::optional<Kind> kind;
    std::string text;
  } cases[] = {
      {"missing folder", (temp / "home" / "nowhere").string(), editor(), Kind::ProjectPathMissing, ""},
      {"relative path", "projects/Game", editor(), Kind::ProjectPathInvalid, ""},
      {"home itself", (temp / "home").string(), editor(), Kind::ProjectPathInvalid, ""},
      {"empty executable", folder.string(), {.version = "2023.1.0f1", .location = empty_exec.string(), .architecture = std::nullopt, .manual = true},
       Kind::EditorInstallDamaged, ""},
      {"deleted executable", folder.string(), {.version = "2023.1.0f1", .location = gone, .architecture = std::nullopt, .manual = false}, Kind::EditorFilesMissing,
       "editor executable not found at " + gone},
      {"drive not mounted", folder.string(), {.version = "2023.1.0f1", .location = "/media/quarn-absent-drive/Editor/Vorna"}, std::nullopt,
       "editor executable not found at /media/quarn-absent-drive/Editor/Vorna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = open_project(c.editor, project_of(c.project), std::nullopt, "projects", false, std::nullopt);
    ASSERT_FALSE(result);
    if (c.kind) {
      ASSERT_NE(result.error().launch_error(), nullptr);
      EXPECT_EQ(result.error().launch_error()->kind, *c.kind);
    } else {
      EXPECT_EQ(result.error().launch_error(), nullptr);
    }
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(record().string() + ".done"));
}

TEST_F(OpenProject, TheZeroByteEditorCarriesItsVersionAndLocatedFlag) {
  const fs::path folder = make_project("Game");
  const fs::path empty_exec = temp / "empty" / "Editor" / "Vorna";
  fs::create_directories(empty_exec.parent_path());
  std::ofstream(empty_exec).flush();
  for (const bool located : {true, false}) {
    auto result = open_project({.version = "2021.3.1f1", .location = empty_exec.string(), .architecture = std::nullopt, .manual = located}, project_of(folder.string()),
                               std::nullopt, "projects", false, std::nullopt);
    ASSERT_FALSE(result);
    const LaunchError* error = result.error().launch_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->version, "2021.3.1f1");
    EXPECT_EQ(error->located, located);
  }
}

TEST_F(OpenProject, TheHoldGateEndsTheOpenQuietly) {
  quarn_editors::seam::install(
      {.agent_preview_hold = [](std::string_view action) { return action == kOpenLaunchKindId; }});
  const fs::path folder = make_project("Game");
  ASSERT_TRUE(open_project(editor(), project_of(folder.string()), std::nullopt, "projects", false, std::nullopt));
  EXPECT_FALSE(started_an_editor());
  EXPECT_FALSE(fs::exists(record().string() + ".done"));
  EXPECT_TRUE(events.empty());
}

TEST_F(OpenProject, ABuildTargetIsPassedOnlyWhenTheEditorHasThatPlatform) {
  const InstalledEditor with_linux = editor();
  fs::create_directories(fs::path(with_linux.location).parent_path() / "Data" / "PlaybackEngines" /
                         "LinuxStandaloneSupport");
  const fs::path folder = make_project("Game");
  for (const auto& [target, passed] : std::vector<std::pair<std::string, bool>>{{"StandaloneLinux64", true},
                                                                                {"Android", false}}) {
    SCOPED_TRACE(target);
    fs::remove(record().string() + ".done");
    ASSERT_TRUE(open_project_with_target(with_linux, project_of(folder.string()), target, "projects"));
    ASSERT_TRUE(editor_ran());
    const auto args = recorded_args();
    const auto at = std::find(args.begin(), args.end(), "-buildTarget");
    EXPECT_EQ(at != args.end(), passed);
    if (passed) {
      EXPECT_EQ(*std::next(at), target);
    }
  }
}

TEST_F(OpenProject, PastARestrictionOnlyAConnectedEditorMayTakeTheProject) {
  const fs::path folder = make_project("Game");
  register_project(folder, {{"version", "2022.3.5f1"}});
  const Project project = project_of(folder.string(), "2022.3.5f1");
  auto refused = open_project_past_restriction(project, "open");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holds(Kind::ConnectedEditorRefusedOpen));
  EXPECT_FALSE(registry_data(folder).contains("lastModified"));

  seam::install({.connected_open = [](std::string_view) { return true; }});
  ASSERT_TRUE(open_project_past_restriction(project, "open"));
  EXPECT_TRUE(registry_data(folder).contains("lastModified"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].editor_version, "2022.3.5f1");
  EXPECT_EQ(events[0].build_target, std::nullopt);
  EXPECT_FALSE(fs::exists(record().string() + ".done"));
}

TEST_F(OpenProject, TheTrayFindsARecentProjectWithOrWithoutTrailingSlashes) {
  const fs::path folder = make_project("Game", "2023.1.0f1");
  register_project(folder, {{"version", "2023.1.0f1"}});
  const InstalledEditor installed = editor("2023.1.0f1");
  ASSERT_TRUE(quarn_store::write_document(
      config_dir(), "editors-v2",
      Json{{"data", Json::array({Json{{"version", "2023.1.0f1"}, {"location", installed.location}}})}}));

  EXPECT_EQ(open_known_project("///", "tray").type, OpenKnownOutcome::Type::NotRegistered);
  EXPECT_EQ(open_known_project((temp / "elsewhere").string(), "tray").type, OpenKnownOutcome::Type::NotRegistered);
  const auto opened = open_known_project(folder.string() + "//", "tray");
  EXPECT_EQ(opened.type, OpenKnownOutcome::Type::Opened);
  ASSERT_TRUE(editor_ran());
  EXPECT_EQ(recorded_args().at(1), folder.string());

  // A version no editor has asks the user to choose.
  register_project(temp / "home" / "projects" / "Old", {{"version", "2019.1.0f1"}});
  fs::create_directories(temp / "home" / "projects" / "Old");
  const auto choose = open_known_project((temp / "home" / "projects" / "Old").string(), "tray");
  EXPECT_EQ(choose.type, OpenKnownOutcome::Type::NeedsEditorChoice);
  EXPECT_FALSE(choose.several_matched);
}

TEST_F(OpenProject, ARefusedTrayLaunchIsLoggedWithItsCode) {
  const fs::path folder = make_project("Game", "2023.1.0f1");
  register_project(folder, {{"version", "2023.1.0f1"}});
  const fs::path empty_exec = temp / "empty" / "Editor" / "Vorna";
  fs::create_directories(empty_exec.parent_path());
  std::ofstream(empty_exec).flush();
  ASSERT_TRUE(quarn_store::write_document(
      config_dir(), "editors-v2",
      Json{{"data", Json::array({Json{{"version", "2023.1.0f1"}, {"location", empty_exec.string()}}})}}));
  const auto failed = open_known_project(folder.string(), "tray");
  ASSERT_EQ(failed.type, OpenKnownOutcome::Type::Failed);
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(LaunchError::code(*failed.failure), "editor-install-damaged");
}

}  // namespace
}  // namespace quarn_launch

namespace quarn_launch {
namespace {

class ChooseForPath : public testing::LaunchTest {};

TEST_F(ChooseForPath, OnlyAnAmbiguousChoiceAsksTheUser) {
  namespace fs = std::filesystem;
  const fs::path both = make_project("Both", "2023.1.0f1");
  const fs::path single = make_project("Single", "2022.3.5f1");
  register_project(both, {{"version", "2023.1.0f1"}});
  register_project(single, {{"version", "2022.3.5f1"}});
  const std::string x86 = make_editor("x86").string();
  const std::string arm = make_editor("arm").string();
  ASSERT_TRUE(quarn_store::write_document(
      config_dir(), "editors-v2",
      quarn_store::Json{{"data", quarn_store::Json::array({
                                     {{"version", "2023.1.0f1"}, {"architecture", "x86_64"}, {"location", x86}},
                                     {{"version", "2023.1.0f1"}, {"architecture", "arm64"}, {"location", arm}},
                                     {{"version", "2022.3.5f1"}, {"location", x86}},
                                 })}}));
  const auto ambiguous = ambiguous_editor_for_path(both.string());
  ASSERT_TRUE(ambiguous);
  EXPECT_EQ(ambiguous->version, "2023.1.0f1");
  EXPECT_FALSE(ambiguous_editor_for_path(single.string()));
  EXPECT_FALSE(ambiguous_editor_for_path(both.string() + "/"));  // the exact path only
  EXPECT_TRUE(check_open_target(project_of(both.string())));
  EXPECT_TRUE(check_open_target(project_of("relative")).error().holds(LaunchError::Kind::ProjectPathInvalid));
}

}  // namespace
}  // namespace quarn_launch
