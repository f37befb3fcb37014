#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "foundation_testing/child_process.hpp"
#include "launch_fixture.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_launch/create.hpp"
#include "quarn_launch/spawn.hpp"

namespace quarn_launch {
namespace {

using testing::LaunchTest;
namespace fs = std::filesystem;
using Kind = LaunchError::Kind;

class CreateProject : public LaunchTest {
 protected:
  InstalledEditor editor(const std::string& version = "6000.0.23f1", bool located = false) {
    return InstalledEditor{.version = version, .location = make_editor(version).string(), .architecture = "x86_64",
                           .manual = located};
  }

  std::expected<void, Failure> create(const InstalledEditor& with, const fs::path& project) {
    return create_project_in_editor(with, "/templates/3d.tgz", project.string(), "org-1", "cloud-1", true);
  }

  // Every start is logged before the create returns.
  bool started_an_editor() {
    const auto lines = logs();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("info Spawning editor instance"); });
  }

  fs::path projects() {
    fs::create_directories(temp / "home" / "projects");
    return temp / "home" / "projects";
  }
};

TEST_F(CreateProject, TheChecksComeInTheirOrderAndStartNothing) {
  const InstalledEditor good = editor();
  InstalledEditor empty = editor("6000.0.1f1", true);
  std::ofstream(empty.location, std::ios::trunc).flush();
  std::ofstream(projects() / "a-file") << "x";
  fs::create_directories(projects() / "a-folder");
  fs::create_symlink(projects() / "a-folder", projects() / "a-link");
  std::ofstream(temp / "plain-file") << "x";
  struct Case {
    const char* name;
    InstalledEditor editor;
    fs::path project;
    Kind kind;
  };
  const Case cases[] = {
      {"gone executable", InstalledEditor{.version = "1.0.0f1", .location = (temp / "gone/Editor/Vorna").string()},
       projects() / "New", Kind::EditorFilesMissing},
      {"empty executable before an existing target", empty, projects() / "a-folder", Kind::EditorInstallDamaged},
      {"an existing file", good, projects() / "a-file", Kind::CreatePathExists},
      {"an existing folder", good, projects() / "a-folder", Kind::CreatePathExists},
      {"a link to a folder", good, projects() / "a-link", Kind::CreatePathExists},
      {"a missing parent", good, projects() / "missing" / "New", Kind::CreateLocationNotWritable},
      {"a parent that is a file", good, temp / "plain-file" / "New", Kind::CreateLocationNotWritable},
      {"no parent at all", good, "New", Kind::CreateLocationNotWritable},
  };
  for (const Case& c : cases) {
    const auto created = create(c.editor, c.project);
    ASSERT_FALSE(created) << c.name;
    EXPECT_TRUE(created.error().holds(c.kind)) << c.name << ": " << created.error().alternate();
  }
  const auto damaged = create(empty, projects() / "New");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().launch_error()->located);
  EXPECT_EQ(damaged.error().launch_error()->version, "6000.0.1f1");
  EXPECT_FALSE(started_an_editor());
  EXPECT_FALSE(fs::exists(projects() / "New"));
  const LaunchKind next = register_pending_create((projects() / "New").string());
  EXPECT_FALSE(next.replaced.registered) << "no create was left in flight";
}

TEST_F(CreateProject, ADanglingLinkIsNoProjectAndTheEditorStartsWithTheCreateLine) {
  fs::create_symlink(temp / "nowhere", projects() / "New");
  const InstalledEditor with = editor();
  ASSERT_TRUE(create(with, projects() / "New"));
  ASSERT_TRUE(editor_ran());
  const auto args = recorded_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "-createproject");
  EXPECT_NE(std::find(args.begin(), args.end(), "production"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "00000000-0000-4000-8000-000000000000"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "/templates/3d.tgz"), args.end());
}

TEST_F(CreateProject, AConnectedEditorThatTakesTheCreateStartsNothingAndEndsTheRegistration) {
  std::vector<seam::CreateOffer> offers;
  seam::install({.connected_create = [&](const seam::CreateOffer& offer) {
    offers.push_back(offer);
    return offer.folder_name == "Taken";
  }});
  const InstalledEditor with = editor();
  ASSERT_TRUE(create(with, projects() / "Taken"));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].folder_name, "Taken");
  EXPECT_EQ(offers[0].parent_folder, projects().string());
  EXPECT_EQ(offers[0].template_path, "/templates/3d.tgz");
  EXPECT_EQ(offers[0].organization_id, "org-1");
  EXPECT_EQ(offers[0].cloud_project_id, "cloud-1");
  EXPECT_TRUE(offers[0].version_control);
  EXPECT_FALSE(started_an_editor());
  EXPECT_FALSE(register_pending_create((projects() / "Taken").string()).replaced.registered)
      << "the taken create is no longer in flight";

  // A refusal falls through to starting the editor.
  ASSERT_TRUE(create(with, projects() / "Refused"));
  EXPECT_TRUE(editor_ran());
  EXPECT_EQ(offers.size(), 2u);
}

TEST_F(CreateProject, TheHoldBackGateWithholdsTheCreate) {
  std::vector<std::string> asked;
  quarn_editors::seam::install({.agent_preview_hold = [&](std::string_view action) {
    asked.emplace_back(action);
    return true;
  }});
  const auto created = create(editor(), projects() / "New");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().holds(Kind::CreateWithheldByAgentPreview));
  EXPECT_EQ(asked, std::vector<std::string>{"create-project-in-vorna-editor"});
  EXPECT_FALSE(started_an_editor());
}

// Only an unprivileged user meets a folder it may not write into: the case
// runs again in a child under setpriv.
TEST_F(CreateProject, AParentTheUserMayNotWriteIsNotWritable) {
  if (const char* shared = std::getenv("QUARN_CREATE_CHILD_DIR")) {
    const fs::path base(shared);
    const InstalledEditor with{.version = "6000.0.23f1", .location = (base / "editor/Editor/Vorna").string()};
    const auto created = create(with, base / "read-only" / "New");
    std::printf("%s\n", created ? "created" : created.error().alternate().c_str());
    const auto started = create(with, base / "writable" / "New");
    std::printf("%s\n", started ? "started" : started.error().alternate().c_str());
    return;
  }
  const fs::path base = temp.path() / "shared";
  fs::create_directories(base / "read-only");
  fs::create_directories(base / "writable");
  fs::create_directories(base / "editor/Editor");
  std::ofstream(base / "editor/Editor/Vorna") << "#!/bin/sh\nexit 0\n";
  ::chmod((base / "editor/Editor/Vorna").c_str(), 0755);
  for (const fs::path& folder : {temp.path(), base, base / "read-only", base / "editor", base / "editor/Editor"}) {
    ::chmod(folder.c_str(), 0755);
  }
  ::chown((base / "writable").c_str(), 65534, 65534);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=CreateProject.AParentTheUserMayNotWriteIsNotWritable"},
       .environment = std::vector<std::string>{"QUARN_CREATE_CHILD_DIR=" + base.string(), "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("\nthe project location is not writable\nstarted\n"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(base / "read-only"));
}

}  // namespace
}  // namespace quarn_launch
