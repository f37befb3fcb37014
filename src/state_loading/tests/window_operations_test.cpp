// The patterns every window-state operation uses (background loads guarded
// by a generation, single flight) and the main module's operations on the
// window state.

#include <gtest/gtest.h>

#include "quarn_zeph/state_loading/background_load.hpp"
#include "quarn_zeph/state_loading/page_search.hpp"
#include "quarn_zeph/state_loading/single_flight.hpp"
#include "quarn_zeph_testing/harness.hpp"

namespace quarn_zeph::state_loading {
namespace {

using quarn_zeph_testing::QuarnAppTest;
using state::QuarnWindow;

std::uint64_t& installs_generation(QuarnWindow& s) { return s.installs.installs_generation; }

class WindowOperations : public QuarnAppTest {
 protected:
  void SetUp() override {
    QuarnAppTest::SetUp();
    open_main_window();
  }
};

TEST_F(WindowOperations, ABackgroundLoadAppliesOnlyTheLatestGeneration) {
  auto applied = std::make_shared<std::vector<std::string>>();
  update_state([&](QuarnWindow& s, WindowContext& cx) {
    EXPECT_EQ(start_background_load(s, cx, installs_generation, [] { return std::string("first"); },
                                    [applied](QuarnWindow&, std::string r, WindowContext&) { applied->push_back(r); }),
              1u);
    EXPECT_EQ(start_background_load(s, cx, installs_generation, [] { return std::string("second"); },
                                    [applied](QuarnWindow&, std::string r, WindowContext&) { applied->push_back(r); }),
              2u);
  });
  EXPECT_TRUE(applied->empty()) << "nothing is applied inside the update that started it";
  run_until_idle();
  EXPECT_EQ(*applied, std::vector<std::string>{"second"});
  EXPECT_EQ(read_state([](const QuarnWindow& s) { return s.installs.installs_generation; }), 2u);
}

TEST_F(WindowOperations, ABackgroundLoadRunsItsWorkOffTheMainThreadWithItsOwnCopies) {
  auto facts = std::make_shared<std::vector<std::string>>();
  auto dispatcher = platform->dispatcher;
  update_state([&](QuarnWindow& s, WindowContext& cx) {
    std::string input = "copied";
    (void)start_background_load(
        s, cx, installs_generation,
        [input, dispatcher] { return input + (dispatcher->is_main_thread() ? " on main" : " in background"); },
        [facts, dispatcher](QuarnWindow&, std::string r, WindowContext&) {
          facts->push_back(r);
          facts->push_back(dispatcher->is_main_thread() ? "applied on main" : "applied elsewhere");
        });
    input = "changed";
  });
  run_until_idle();
  EXPECT_EQ(*facts, (std::vector<std::string>{"copied in background", "applied on main"}));
}

TEST_F(WindowOperations, AResultForAWindowStateThatIsGoneIsDropped) {
  auto probe = std::make_shared<int>(0);
  bool applied = false;
  update_state([&](QuarnWindow& s, WindowContext& cx) {
    (void)start_background_load(s, cx, installs_generation, [probe] { return 1; },
                                [&applied](QuarnWindow&, int, WindowContext&) { applied = true; });
  });
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) {
    struct Other {};
    w.root_view = zeph::view::AnyView{a.new_entity<Other>([](auto&) { return Other{}; }), {}};
  });
  window_state = {};
  run_until_idle();
  EXPECT_FALSE(applied);
  EXPECT_EQ(probe.use_count(), 1) << "the task let go of its inputs";
}

TEST_F(WindowOperations, SingleFlightRunsOnceMoreForAnyNumberOfRequestsMeanwhile) {
  bool running = false;
  bool requested = false;
  EXPECT_TRUE(request_run(running, requested));
  EXPECT_FALSE(request_run(running, requested));
  EXPECT_FALSE(request_run(running, requested));
  EXPECT_TRUE(finish_run(running, requested)) << "one rerun";
  EXPECT_TRUE(running);
  EXPECT_FALSE(finish_run(running, requested));
  EXPECT_FALSE(running);
  EXPECT_TRUE(request_run(running, requested)) << "idle again";
}

TEST_F(WindowOperations, TheProjectsQuerySurvivesAVisitToAnotherPage) {
  update_state([](QuarnWindow& s, WindowContext&) {
    s.search.query = "robots";
    s.search.box.text = "robots";
    *s.links.projects_table_cache->borrow_mut() = state::ProjectsTableCache{{2, 0, 1}};
    s.search.projects_hovered_row = 4;
  });
  const auto revision = read_state([](const QuarnWindow& s) { return s.search.revision; });

  update_state([](QuarnWindow& s, WindowContext&) { switch_page_search(s, state::Page::Projects, state::Page::Installs); });
  read_state([&](const QuarnWindow& s) {
    EXPECT_EQ(s.search.query, "");
    EXPECT_EQ(s.search.box.text, "") << "the installs page starts with an empty box";
    EXPECT_GT(s.search.revision, revision);
    EXPECT_EQ(s.search.projects_hovered_row, -1);
  });

  update_state([](QuarnWindow& s, WindowContext&) { switch_page_search(s, state::Page::Installs, state::Page::Projects); });
  read_state([&](const QuarnWindow& s) {
    EXPECT_EQ(s.search.query, "robots");
    EXPECT_EQ(s.search.box.text, "robots");
    EXPECT_GT(s.search.revision, revision + 1);
    EXPECT_FALSE(s.links.projects_table_cache->borrow()->has_value()) << "filtered by another query";
  });
}

TEST_F(WindowOperations, ProjectsToProjectsKeepsTheQueryAndClearsSelectionAndUndo) {
  update_state([](QuarnWindow& s, WindowContext&) {
    s.search.query = "tank";
    s.search.box.text = "tank";
    s.search.box.selection = {1, 3, false};
    s.search.box.history.undo = {"tan"};
    switch_page_search(s, state::Page::Projects, state::Page::Projects);
  });
  read_state([](const QuarnWindow& s) {
    EXPECT_EQ(s.search.query, "tank");
    EXPECT_EQ(s.search.box.text, "tank");
    EXPECT_EQ(s.search.box.selection, state::FieldSelection{});
    EXPECT_TRUE(s.search.box.history.empty());
  });
}

TEST_F(WindowOperations, LeavingNoPageForProjectsBringsBackTheSavedQuery) {
  update_state([](QuarnWindow& s, WindowContext&) {
    s.search.saved_projects_query = "saved";
    s.search.query = "templates query";
    switch_page_search(s, std::nullopt, state::Page::Projects);
  });
  EXPECT_EQ(read_state([](const QuarnWindow& s) { return s.search.query; }), "saved");
}

TEST_F(WindowOperations, ClosingSettingsLeavesARequestInFlightAlone) {
  update_state([](QuarnWindow& s, WindowContext&) {
    s.navigation.settings_open = true;
    s.preferences.busy = true;
    s.preferences.held_text = "held";
    s.preferences.github = {true, 4, std::nullopt, std::nullopt};
    s.preferences.gitlab = {false, 7, std::string("denied"), std::string("partial")};
    s.preferences.inputs[2].text = "token";
    s.preferences.logged_credential_offer = state::CredentialOfferLog{"libsecret"};
    close_settings(s);
  });
  read_state([](const QuarnWindow& s) {
    EXPECT_FALSE(s.navigation.settings_open);
    EXPECT_FALSE(s.preferences.busy);
    EXPECT_FALSE(s.preferences.held_text.has_value());
    EXPECT_TRUE(s.preferences.github.in_flight);
    EXPECT_EQ(s.preferences.github.generation, 4u) << "in flight: untouched";
    EXPECT_EQ(s.preferences.gitlab.generation, 8u);
    EXPECT_FALSE(s.preferences.gitlab.error.has_value());
    EXPECT_FALSE(s.preferences.gitlab.result.has_value());
    EXPECT_EQ(s.preferences.inputs[2].text, "");
    EXPECT_FALSE(s.preferences.logged_credential_offer.has_value());
    EXPECT_TRUE(s.preferences.focus_reset_requested);
  });
}

}  // namespace
}  // namespace quarn_zeph::state_loading
