#include "quarn_zeph/ui/downloads_preflight.hpp"

#include <gtest/gtest.h>

#include "quarn_releases_core/model.hpp"

namespace quarn_zeph::ui::downloads_preflight {
namespace {

using quarn_installs::FlatModule;
using quarn_releases_core::model::Module;

Module module(std::string id, bool hidden = false, bool required = false, std::vector<Module> children = {}) {
  Module made;
  made.id = std::move(id);
  made.hidden = hidden;
  made.required = required;
  made.subModules = std::move(children);
  return made;
}

std::vector<FlatModule> flat(const std::vector<Module>& tree) {
  std::vector<FlatModule> entries;
  quarn_installs::flatten_modules(tree, std::nullopt, entries);
  return entries;
}

std::vector<std::string> ids(const std::vector<ModuleDownloadRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.module_id.value_or("(editor)"));
  return out;
}

TEST(DownloadsPreflight, FlatteningTheTreeDepthFirst) {
  const auto entries = flat({module("a", false, false,
                                    {module("hidden-required", true, true), module("hidden", true, false),
                                     module("required", false, true, {module("deep", true, true)})}),
                             module("top-hidden-required", true, true)});
  const std::vector<FlatModule> expected = {
      {"a", std::nullopt, std::nullopt, false},
      {"hidden-required", "a", "a", true},
      {"hidden", "a", std::nullopt, true},
      {"required", "a", std::nullopt, false},
      {"deep", "required", "required", true},
      {"top-hidden-required", std::nullopt, std::nullopt, true},
  };
  EXPECT_EQ(entries, expected);
}

TEST(DownloadsPreflight, RequestsComeParentFirstAndOnce) {
  const auto tree = flat({module("android", false, false, {module("android-sdk", false, false, {module("ndk")})}),
                          module("ios"), module("docs")});
  struct Case {
    const char* name;
    std::vector<std::string> selected;
    bool include_editor;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"a child before its parent", {"ndk", "android-sdk"}, true,
       {"(editor)", "android", "android-sdk", "ndk"}},
      {"selected twice", {"ios", "ios"}, false, {"ios"}},
      {"nothing, without the editor", {}, false, {}},
      {"nothing, with the editor", {}, true, {"(editor)"}},
      {"unknown ids are passed over", {"webgl", "docs"}, false, {"docs"}},
  };
  for (const Case& c : cases) {
    const auto requests = plan_module_requests("6000.0.23f1", tree, c.selected, c.include_editor);
    EXPECT_EQ(ids(requests), c.order) << c.name;
    for (const auto& request : requests) EXPECT_EQ(request.version, "6000.0.23f1");
  }
}

TEST(DownloadsPreflight, TheOrderingStepPlacesParentsFirstAndEndsLoops) {
  const std::vector<FlatModule> expanded = {
      {"c", "b", std::nullopt, false}, {"b", std::nullopt, std::nullopt, false}, {"orphan", "gone", std::nullopt, false},
      {"x", "y", std::nullopt, false}, {"y", "x", std::nullopt, false},
  };
  std::set<std::string> placed;
  std::vector<FlatModule> ordered;
  for (const auto& entry : expanded) push_with_parents(entry, expanded, placed, ordered);
  std::vector<std::string> order;
  for (const auto& entry : ordered) order.push_back(entry.id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "orphan", "y", "x"}));
}

}  // namespace
}  // namespace quarn_zeph::ui::downloads_preflight
