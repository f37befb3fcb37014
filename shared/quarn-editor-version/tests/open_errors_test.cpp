#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_editor_version/open_errors.hpp"
#include "quarn_i18n/i18n.hpp"

namespace quarn_editor_version {
namespace {

TEST(ProjectOpenErrors, MessagesAndDebugForms) {
  struct Case {
    std::shared_ptr<ProjectOpenError> error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {std::make_shared<NoEditorForOpen>(false), "no installed editor matches the project's version",
       "NoEditorForOpen { ambiguous: false }"},
      {std::make_shared<NoEditorForOpen>(true), "several installed editors match the project's version",
       "NoEditorForOpen { ambiguous: true }"},
      {std::make_shared<UnlistedOpenDeclined>(),
       "the user did not confirm opening a folder the Quarn has not registered", "UnlistedOpenDeclined"},
      // Without a text for the key, the lookup falls back to the key itself.
      {std::make_shared<ProjectPathMissing>("/home/u/Proj"), "project:ERROR_PROJECT_PATH_NOT_FOUND",
       R"(ProjectPathMissing { path: "/home/u/Proj" })"},
      {std::make_shared<ProjectPathInvalid>("a\"b\n"), "project:ERROR_INVALID_PROJECT_PATH",
       R"(ProjectPathInvalid { path: "a\"b\n" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->message(), c.message);
    EXPECT_EQ(c.error->debug(), c.debug);
    EXPECT_EQ(c.error->source(), nullptr) << c.debug;
  }
}

TEST(ProjectOpenErrors, BoxedErrorsAreToldApartByType) {
  std::unique_ptr<ProjectOpenError> boxed = std::make_unique<NoEditorForOpen>(true);
  const auto* no_editor = dynamic_cast<const NoEditorForOpen*>(boxed.get());
  ASSERT_NE(no_editor, nullptr);
  EXPECT_TRUE(no_editor->ambiguous);
  EXPECT_EQ(dynamic_cast<const ProjectPathMissing*>(boxed.get()), nullptr);
  std::unique_ptr<ProjectOpenError> declined = std::make_unique<UnlistedOpenDeclined>();
  EXPECT_EQ(declined->source(), nullptr);
  EXPECT_NE(dynamic_cast<const UnlistedOpenDeclined*>(declined.get()), nullptr);
}

// Runs in a copy of this program that has text bundles beside it.
class OpenErrorTextsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUARN_OPEN_ERRORS_COPY") == nullptr) GTEST_SKIP() << "runs inside a copy with bundles only";
  }
};

TEST_F(OpenErrorTextsChild, FollowTheCurrentLanguage) {
  const ProjectPathMissing missing("/home/u/Proj");
  const ProjectPathInvalid invalid("/home/u/Proj");
  EXPECT_EQ(missing.message(), "No project at /home/u/Proj");
  EXPECT_EQ(invalid.message(), "/home/u/Proj is not a project folder");
  for (std::size_t i = 0; i < quarn_i18n::kLocaleCount; ++i)
    if (quarn_i18n::locale_code(i) == "fr") quarn_i18n::set_current_locale_index(i);
  EXPECT_EQ(missing.message(), "Aucun projet dans /home/u/Proj");
}

TEST(ProjectOpenErrors, PathMessagesAreLookedUpWithThePath) {
  foundation_testing::TempDir folder;
  std::filesystem::create_directories(folder / "bin");
  const auto copy = folder / "bin" / "editor_version_tests";
  std::filesystem::copy_file(foundation_testing::self_executable(), copy);
  folder.write_file("bin/assets/i18n/en/project.json",
                    R"({"ERROR_PROJECT_PATH_NOT_FOUND":"No project at {{path}}",)"
                    R"("ERROR_INVALID_PROJECT_PATH":"{{path}} is not a project folder"})");
  folder.write_file("bin/assets/i18n/fr/project.json", R"({"ERROR_PROJECT_PATH_NOT_FOUND":"Aucun projet dans {{path}}"})");
  const auto result = foundation_testing::run_child(
      {.argv = {copy.string(), "--gtest_filter=OpenErrorTextsChild.*"},
       .environment = std::vector<std::string>{"QUARN_OPEN_ERRORS_COPY=1", "PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quarn_editor_version
