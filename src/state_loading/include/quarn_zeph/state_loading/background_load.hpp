#pragma once

// The one pattern of the window state's background loads:
//   1. the caller marks its data loading; the helper bumps the load's
//      generation and notifies, so the page shows the loading state;
//   2. the work runs on the background executor with copies of its inputs;
//      the task holds the application weakly and the window state weakly,
//      and is detached;
//   3. its result is applied on the main thread, in an update of the window
//      state, only while the generation it started with is still current;
//   4. a result that finds the window state gone is dropped without a trace.
// Every load goes through `start_background_load`; nobody writes these steps
// by hand.

#include <cstdint>
#include <source_location>
#include <type_traits>
#include <utility>

#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::state_loading {

using WindowContext = zeph::app::context::Context<state::QuarnWindow>;

namespace detail {

template <class Work>
zeph::app::Async<std::invoke_result_t<Work&>> run_work(Work work) {
  co_return work();
}

// Parameters are copied into the coroutine frame, so the task owns its
// inputs for as long as it runs.
template <class Counter, class Work, class Apply>
zeph::app::Async<void> load_then_apply(zeph::app::WeakEntity<state::QuarnWindow> window_state,
                                       zeph::app::async_context::AsyncApp cx, std::uint64_t generation,
                                       Counter counter, Work work, Apply apply) {
  auto result = co_await cx.background_executor().spawn(run_work<Work>(std::move(work)));
  (void)cx.update_entity(window_state, [&](state::QuarnWindow& current, WindowContext& wcx) {
    if (counter(current) != generation) return;  // a later load superseded this one
    apply(current, std::move(result), wcx);
  });
}

}  // namespace detail

// `counter(QuarnWindow&) -> std::uint64_t&` names the load's generation;
// `work()` runs in the background and returns the result; `apply(QuarnWindow&,
// Result, WindowContext&)` takes it while the generation still matches.
// Returns the generation the load carries.
template <class Counter, class Work, class Apply>
std::uint64_t start_background_load(state::QuarnWindow& window_state, WindowContext& cx, Counter counter, Work work,
                                    Apply apply,
                                    std::source_location location = std::source_location::current()) {
  const std::uint64_t generation = ++counter(window_state);
  cx.notify();
  cx.spawn(
        [generation, counter, work = std::move(work), apply = std::move(apply)](
            zeph::app::WeakEntity<state::QuarnWindow> weak, zeph::app::async_context::AsyncApp async) mutable {
          return detail::load_then_apply(std::move(weak), std::move(async), generation, counter, std::move(work),
                                         std::move(apply));
        },
        location)
      .detach();
  return generation;
}

}  // namespace quarn_zeph::state_loading
