// Times building the main window's state: the record's initial values from
// the stores, the construction steps, the observers and the root view, on
// the harness's headless application. Not a test: build
// `quarn_window_state_bench` and run it by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "quarn_zeph/state_loading/construction.hpp"
#include "quarn_zeph_testing/harness.hpp"
#include "zeph/window.hpp"
#include "zeph/window/window_open.hpp"

namespace quarn_zeph_testing {
namespace {

class WindowStateBench : public QuarnAppTest {};

TEST_F(WindowStateBench, BuildingTheRecordAndOpeningTheMainWindow) {
  put_user_settings(R"({"themeSource":"system","download":{"maxConcurrentDownloads":6},"projects":{"showProductNames":true}})");
  put_document("projectSortPreferences", R"({"sortBy":"version","sortDirection":"ascending"})");
  put_document("projectTablePreferences", R"({"tags":true})");
  constexpr int kRounds = 200;
  std::vector<double> record_us;
  std::vector<double> window_us;
  for (int i = 0; i < kRounds; ++i) {
    cell->update([&](zeph::app::App& a) {
      const auto start = std::chrono::steady_clock::now();
      const auto presets = quarn_zeph::state_loading::read_launch_presets({"downloads"});
      const auto s = quarn_zeph::state_loading::initial_state(a, presets);
      record_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    });
    const auto start = std::chrono::steady_clock::now();
    auto opened = cell->update([&](zeph::app::App& a) {
      return a.open_window({}, zeph::type_identity<quarn_zeph::state::QuarnWindow>(),
                           [](zeph::window::Window& w, zeph::app::App& inner) {
                             return quarn_zeph::state_loading::main_window_root_view(w, inner, {});
                           });
    });
    run_until_idle();
    window_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(opened.has_value());
  }
  auto report = [](const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s: median %.0f us, p90 %.0f us over %zu rounds\n", what, values[values.size() / 2],
                values[values.size() * 9 / 10], values.size());
  };
  report("initial_state (stores, flags, launch presets)", record_us);
  report("open_window with new_main_window_state (construction, observers, root view)", window_us);
}

}  // namespace
}  // namespace quarn_zeph_testing
