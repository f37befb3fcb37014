#pragma once

#include "quarn_projects/adding.hpp"
#include "quarn_projects/cloud_link.hpp"
#include "quarn_projects/names_and_tags.hpp"
#include "quarn_projects/vcs_binding.hpp"

// The project component's provider slots, gathered in one record that the
// application installs at start-up.
namespace quarn_projects::seam {

struct Providers {
  // Makes the resolver that names a new project's editor architecture; empty:
  // the fallback resolver.
  ArchitectureResolverFactory architecture_resolver;
  // Told the outcome of each source-control disconnection; empty: nobody.
  DisconnectReportHook disconnect_report;
  // Told of each cloud unlink that succeeded; empty: nobody.
  CloudUnlinkHook cloud_unlinked;
  // Told of each cloud unlink that failed; empty: nobody.
  CloudUnlinkHook cloud_unlink_failed;
  // Orders saved tags by the user-interface locale; empty: byte order.
  TagSorter tag_sorter;
};

// Fills each slot that `providers` gives and that is still empty. False when
// a slot it gives was filled already: that slot keeps its first provider.
bool install(Providers providers);

}  // namespace quarn_projects::seam
