#include <gtest/gtest.h>

#include "quarn_installs/queue.hpp"

namespace quarn_installs {
namespace {

using quarn_releases_core::model::Download;

Module module(std::string id, std::vector<Module> children = {}, bool hidden = false, bool required = false) {
  Module m;
  m.id = std::move(id);
  m.subModules = std::move(children);
  m.hidden = hidden;
  m.required = required;
  return m;
}

// android { android-sdk (hidden, required) { ndk (hidden) } }, ios, docs { docs-ja }
std::vector<Module> tree() {
  return {module("android", {module("android-sdk", {module("ndk", {}, true)}, true, true)}), module("ios"),
          module("docs", {module("docs-ja")})};
}

std::uint64_t add_modules(DownloadQueue& queue, std::string version, std::vector<std::string> ids,
                          std::optional<std::string> arch = std::nullopt) {
  return queue.enqueue("m", version, ModulesRequest{version, std::move(ids)}, std::move(arch));
}

std::uint64_t add_editor(DownloadQueue& queue, std::string version, std::vector<std::string> ids = {},
                         std::optional<std::string> arch = std::nullopt) {
  return queue.enqueue("e", version, EditorRequest{version, std::move(ids)}, std::move(arch));
}

TEST(DownloadQueue, IdsGrowAndAreNeverReused) {
  DownloadQueue queue;
  EXPECT_EQ(add_editor(queue, "1.0.0f1"), 1u);
  EXPECT_EQ(add_editor(queue, "1.0.0f1"), 2u);
  ASSERT_TRUE(queue.remove_item(1));
  EXPECT_EQ(add_editor(queue, "1.0.0f1"), 3u);
  EXPECT_FALSE(queue.remove_item(1));
  const auto& item = *queue.find(3);
  EXPECT_TRUE(item.state.is(DownloadStateKind::Queued));
  EXPECT_FALSE(item.paused || item.waiting);
  EXPECT_EQ(item.attempt, 0u);
}

TEST(DownloadQueue, EnqueueTakesTheRevisionOfTheCachedRelease) {
  Release release;
  release.version = "2.0.0f1";
  quarn_releases::cache_releases("abc123", {{"X86_64", release}});
  DownloadQueue queue;
  EXPECT_EQ(queue.find(add_editor(queue, "2.0.0f1"))->revision_hash, "abc123");
  EXPECT_FALSE(queue.find(add_editor(queue, "2.0.0f1", {}, "ARM64"))->revision_hash);
  const auto t = queue.enqueue("t", "2.0.0f1", TemplateRequest{"2.0.0f1", "T", {}}, std::nullopt);
  EXPECT_FALSE(queue.find(t)->revision_hash);
}

TEST(DownloadQueue, SameEditorRule) {
  const std::tuple<std::optional<std::string>, std::optional<std::string>, bool> cases[] = {
      {std::nullopt, "x86_64", true}, {"arm64", "ARM64", true}, {"X86_64", "ARM64", false}, {std::nullopt, "arm64", false}};
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_editor("1.0.0f1", a, "1.0.0f1", b), same);
  EXPECT_FALSE(same_editor("1.0.0f1", std::nullopt, "1.0.0F1", std::nullopt));
}

TEST(DownloadQueue, RelationsPreferTheNewestLiveEditorItem) {
  DownloadQueue queue;
  const auto cancelled = add_editor(queue, "1.0.0f1");
  queue.find(cancelled)->state.kind = DownloadStateKind::Cancelled;
  const auto older = add_editor(queue, "1.0.0f1");
  const auto mods = add_modules(queue, "1.0.0f1", {"ios"}, "x86_64");
  const auto other_arch = add_modules(queue, "1.0.0f1", {"ios"}, "ARM64");
  EXPECT_EQ(queue.is_related(mods), older);
  EXPECT_FALSE(queue.is_related(older));
  EXPECT_FALSE(queue.is_related(other_arch));
  const auto newer = add_editor(queue, "1.0.0f1");
  EXPECT_EQ(queue.is_related(mods), newer);

  const auto cancelled_mods = add_modules(queue, "1.0.0f1", {"docs"});
  queue.find(cancelled_mods)->state.kind = DownloadStateKind::Cancelled;
  EXPECT_EQ(queue.related_downloads(newer), (std::vector<std::uint64_t>{mods, cancelled_mods}));
  ASSERT_EQ(queue.related_items(newer).size(), 1u);
  EXPECT_EQ(queue.related_items(newer)[0]->id, mods);
  EXPECT_TRUE(queue.related_downloads(older).empty());
  EXPECT_TRUE(queue.related_downloads(mods).empty());
}

TEST(DownloadQueue, PauseRules) {
  DownloadQueue queue;
  // A queued item waiting for a slot, without parts.
  const auto waiting = add_editor(queue, "1.0.0f1");
  auto* item = queue.find(waiting);
  item->waiting = true;
  item->cancel = std::make_shared<std::atomic<bool>>(false);
  const auto flag = item->cancel;
  EXPECT_TRUE(queue.pause(waiting));
  EXPECT_TRUE(item->state.is(DownloadStateKind::Downloading));
  EXPECT_TRUE(item->paused);
  EXPECT_FALSE(item->waiting);
  EXPECT_GT(item->saved_at_ms.value_or(0), 0u);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(item->cancel);
  EXPECT_FALSE(queue.pause(waiting));  // already paused

  const auto installing = add_editor(queue, "1.0.0f1");
  queue.find(installing)->state.kind = DownloadStateKind::Installing;
  EXPECT_FALSE(queue.pause(installing));

  // With parts: an active part is needed, and no retry wait.
  const auto with_parts = add_editor(queue, "1.0.0f1");
  item = queue.find(with_parts);
  item->state.kind = DownloadStateKind::Downloading;
  item->parts = {DownloadPart{.name = "a", .state = {DownloadStateKind::Downloaded, {}}},
                 DownloadPart{.name = "b", .state = {DownloadStateKind::Downloading, {}},
                              .cancel = std::make_shared<std::atomic<bool>>(false)}};
  const auto part_flag = item->parts[1].cancel;
  item->retrying = RetryState{1, 5, false};
  EXPECT_FALSE(queue.pause(with_parts));
  EXPECT_FALSE(part_flag->load());
  item->retrying.reset();
  EXPECT_TRUE(queue.pause(with_parts));
  EXPECT_TRUE(part_flag->load());
  EXPECT_FALSE(queue.pause(12345));
}

TEST(DownloadQueue, ModuleQueriesFollowTheSelectionRule) {
  DownloadQueue queue;
  const auto reinstall = add_modules(queue, "1.0.0f1", {"ios"});
  queue.find(reinstall)->reinstall = true;
  add_modules(queue, "1.0.0f1", {"docs"});  // not a reinstall
  add_editor(queue, "1.0.0f1", {"android"});
  EXPECT_EQ(queue.queued_module_ids("1.0.0f1", "X86_64"), (std::set<std::string>{"ios"}));
  queue.find(reinstall)->state.kind = DownloadStateKind::Downloaded;
  EXPECT_TRUE(queue.queued_module_ids("1.0.0f1", std::nullopt).empty());

  // The editor item covers android with its direct hidden child (not the
  // grandchild); the modules item covers docs.
  EXPECT_EQ(queue.uncovered_module_ids("1.0.0f1", std::nullopt, {"ndk", "android-sdk", "docs", "docs-ja", "ios"}, tree()),
            (std::vector<std::string>{"ndk", "docs-ja", "ios"}));
}

TEST(DownloadQueue, SplitModuleRequestResumesEachPausedItemOnce) {
  DownloadQueue queue;
  const auto paused = add_modules(queue, "1.0.0f1", {"android", "docs"});
  queue.find(paused)->paused = true;
  add_modules(queue, "1.0.0f1", {"ios"});
  const auto split = queue.split_module_request("1.0.0f1", std::nullopt, {"android", "ndk", "docs", "ios", "docs-ja"}, tree());
  EXPECT_EQ(split.resume, (std::vector<std::uint64_t>{paused}));
  EXPECT_EQ(split.to_queue, (std::vector<std::string>{"ndk", "docs-ja"}));
  const auto empty = DownloadQueue{}.split_module_request("1.0.0f1", std::nullopt, {"a", "b"}, tree());
  EXPECT_EQ(empty.to_queue, (std::vector<std::string>{"a", "b"}));
}

TEST(DownloadQueue, MatchingItemStatus) {
  DownloadQueue queue;
  const auto mods = add_modules(queue, "1.0.0f1", {"ios", "docs"});
  EXPECT_EQ(queue.matching_item_status(ModulesRequest{"1.0.0f1", {"ios"}}, "x86_64"), MatchStatus::Active);
  EXPECT_EQ(queue.matching_item_status(ModulesRequest{"1.0.0f1", {"android"}}, std::nullopt), MatchStatus::None);
  EXPECT_EQ(queue.matching_item_status(EditorRequest{"1.0.0f1", {}}, std::nullopt), MatchStatus::None);
  queue.find(mods)->paused = true;
  EXPECT_EQ(queue.matching_item_status(ModulesRequest{"1.0.0f1", {}}, std::nullopt), MatchStatus::Paused);
  EXPECT_EQ(queue.matching_item_status(TemplateRequest{"1.0.0f1", "x", {}}, std::nullopt), MatchStatus::None);
}

TEST(DownloadQueue, ModuleTreeForPrefersTheGivenReleaseThenQueuedOnes) {
  Release release;
  release.version = "1.0.0f1";
  Download x86{.url = "u", .integrity = {}, .platform = "LINUX", .architecture = "X86_64", .downloadSize = {},
               .installedSize = {}, .modules = {module("x")}};
  Download arm = x86;
  arm.architecture = "ARM64";
  arm.modules = {module("a")};
  release.downloads = {x86, arm};
  DownloadQueue queue;
  EXPECT_EQ(queue.module_tree_for("1.0.0f1", "ARM64", release)[0].id, "a");
  EXPECT_EQ(queue.module_tree_for("1.0.0f1", "arm64", release)[0].id, "x");  // byte-for-byte: first download
  EXPECT_TRUE(queue.module_tree_for("1.0.0f1", std::nullopt, std::nullopt).empty());
  const auto id = add_editor(queue, "1.0.0f1", {}, "arm64");
  queue.find(id)->queued_release = release;
  EXPECT_EQ(queue.module_tree_for("1.0.0f1", "ARM64", std::nullopt)[0].id, "a");
}

TEST(DownloadQueue, GroupComponentsAndPlannedParts) {
  DownloadQueue queue;
  const auto editor = add_editor(queue, "1.0.0f1", {"ios"});
  const auto mods = add_modules(queue, "1.0.0f1", {"docs", "android"});
  EXPECT_TRUE(queue.group_components(editor).empty());  // no parts, nothing failed
  queue.find(editor)->parts = {DownloadPart{.name = "Editor"}, DownloadPart{.name = "ios"}};
  EXPECT_EQ(queue.group_components(editor),
            (std::vector<GroupComponent>{{editor, 0, true}, {editor, 1, true}, {mods, 0, false}, {mods, 1, false}}));
  const auto names = queue.find(mods)->planned_parts();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].name, "android");
  const auto snapshot = DownloadItem::group_snapshot(*queue.find(editor), queue.related_items(editor));
  EXPECT_EQ(snapshot.parts.size(), 4u);

  const auto failed = add_editor(queue, "2.0.0f1", {"ios"});
  queue.find(failed)->state = DownloadState::failed("boom");
  const auto planned = queue.find(failed)->planned_parts();
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].name, "Editor application");
  EXPECT_EQ(planned[0].state, DownloadState::failed("boom"));
}

TEST(ArchPlatformName, ExactNamesOnly) {
  EXPECT_EQ(downloads::arch_platform_name("X86_64"), "x86_64");
  EXPECT_EQ(downloads::arch_platform_name("ARM64"), "arm64");
  EXPECT_EQ(downloads::arch_platform_name("x86_64"), "unknown");
}

TEST(ModuleTree, SelectionRule) {
  std::vector<FlatModule> entries;
  flatten_modules(tree(), std::nullopt, entries);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1], (FlatModule{"android-sdk", "android", "android", true}));

  const auto ids = [&](std::vector<std::string> chosen) {
    std::vector<std::string> out;
    for (const auto& e : select_modules(entries, chosen)) out.push_back(e.id);
    return out;
  };
  // A hidden child brings its parent; a required hidden child comes before its parent.
  EXPECT_EQ(ids({"ndk"}), (std::vector<std::string>{"android-sdk", "ndk"}));
  EXPECT_EQ(ids({"android"}), (std::vector<std::string>{"android-sdk", "android"}));
  EXPECT_EQ(ids({"docs-ja", "docs-ja", "missing"}), (std::vector<std::string>{"docs", "docs-ja"}));
  EXPECT_EQ(module_id_closure({"missing", "docs-ja"}, tree()), (ModuleIdSet{"docs", "docs-ja", "missing"}));

  auto sized = tree();
  sized[1].downloadSize = quarn_releases_core::model::DigitalValue{2, "MEGABYTE"};
  sized[2].downloadSize = quarn_releases_core::model::DigitalValue{1, "KILOBYTE"};
  EXPECT_EQ(selection_sizes(sized, {"ios", "docs"}, {}).first, 2097152u + 1024u);
  EXPECT_EQ(selection_sizes(sized, {"ios", "docs"}, {"ios"}).first, 1024u);

  // Hidden subtrees are never shown; an excluded module's children still are.
  EXPECT_EQ(visible_selected_ids(tree(), {"ndk", "docs", "docs-ja", "ios"}, {"docs"}),
            (std::vector<std::string>{"ios", "docs-ja"}));
  EXPECT_EQ(find_module(tree(), "ndk")->id, "ndk");
}

}  // namespace
}  // namespace quarn_installs
