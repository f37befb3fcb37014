#include "quarn_zeph/editor_resolver.hpp"

#include <gtest/gtest.h>

#include "quarn_testing/config_home.hpp"

namespace quarn_zeph {
namespace {

class EditorResolver : public quarn_testing::ConfigHomeTest {};

TEST_F(EditorResolver, AnUnreadableListLeavesOnlyTheProjectsOwnData) {
  put("editors-v2", "{not json");
  auto resolver = make_editor_resolver();
  EXPECT_EQ(resolver->architecture_for("6000.0.23f1", std::nullopt, std::nullopt), "unknown");
  EXPECT_EQ(resolver->architecture_for("6000.0.23f1", std::nullopt, "arm64"), "arm64");
}

TEST_F(EditorResolver, TheSnapshotIsTakenWhenTheResolverIsMade) {
  const quarn_editors::InstalledEditor arm{.version = "6000.0.23f1", .location = "/e/Editor/Vorna",
                                           .architecture = "arm64"};
  const editor_resolver resolver({arm}, true);
  const std::string chosen = resolver.choose_architecture("6000.0.23f1", std::nullopt, std::nullopt);
  EXPECT_EQ(chosen, "arm64");
  const editor_resolver empty({}, true);
  EXPECT_EQ(empty.choose_architecture("6000.0.23f1", std::nullopt, std::nullopt), "unknown");
}

}  // namespace
}  // namespace quarn_zeph
