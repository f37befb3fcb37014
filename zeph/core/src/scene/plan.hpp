#pragma once

// The plan compiler's counting step, reachable by the tests so that its
// guard against a boundary that slipped through can be checked.

#include "zeph/scene/scene.hpp"

namespace zeph::scene::plan {

// Adds one batch's share to the plan's counters and flags. Filter
// boundaries never reach it: they are compiled into group steps first.
void collect_requirements(RenderPlan& plan, const Scene& scene, const Batch& batch);

}  // namespace zeph::scene::plan
