// The main window's state through each table's entry point, on the
// application test harness with a real window state.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "quarn_zeph/entity_tables.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "quarn_zeph_testing/harness.hpp"

namespace quarn_zeph::entity_tables {
namespace {

using zeph::app::App;
using zeph::app::context::Context;

template <class T, class... L>
constexpr bool listed(TypeList<L...>) {
  return (std::is_same_v<T, L> || ...);
}
static_assert(listed<QuarnWindow>(UpdatedStates{}) && listed<QuarnWindow>(ReadStates{}) &&
              listed<QuarnWindow>(InsertedStates{}) && listed<QuarnWindow>(TaskUpdatedStates{}) &&
              listed<QuarnWindow>(TaskReadStates{}) && listed<QuarnWindow>(ListenerUpdatedStates{}) &&
              listed<QuarnWindow>(IdentifiedStates{}));

int& step_calls() {
  static int calls = 0;
  return calls;
}
void counting_step(QuarnWindow&, Context<QuarnWindow>& cx) {
  ++step_calls();
  cx.notify();
}
bool read_step(const QuarnWindow& state, const App&) { return state.focus.has_value(); }

struct WindowStateTables : quarn_zeph_testing::QuarnAppTest {
  void SetUp() override {
    QuarnAppTest::SetUp();
    open_main_window();
  }
};

TEST_F(WindowStateTables, TheMainWindowStateGoesThroughEveryTableItIsListedIn) {
  const int before = step_calls();
  auto async = cell->update([&](App& app) {
    // Updates from handlers, and reads.
    UpdateStep<QuarnWindow> step = &counting_step;
    app.update_entity(window_state, step);
    const QuarnWindow* through_map = &app.entity_map().read<QuarnWindow>(window_state.entity_id());
    EXPECT_EQ(through_map, &window_state.read(app));
    // Listeners, through a weak handle with the application at hand.
    EXPECT_TRUE(window_state.downgrade().update(app, step).has_value());
    // Its own identity, which its box reports.
    EXPECT_EQ(window_state.entity_type(), zeph::type_identity<QuarnWindow>());
    EXPECT_EQ(std::string(zeph::type_name<QuarnWindow>()), "quarn_zeph::state::QuarnWindow");
    return app.to_async();
  });
  // Tasks, through a weak handle and the asynchronous context.
  const auto weak = window_state.downgrade();
  EXPECT_TRUE(async.update_entity(weak, UpdateStep<QuarnWindow>(&counting_step)).has_value());
  auto read = async.read_entity(weak, ReadStep<QuarnWindow>(&read_step));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read);
  EXPECT_EQ(step_calls(), before + 3);
}

}  // namespace
}  // namespace quarn_zeph::entity_tables
