#pragma once

#include "quarn_projects/adding.hpp"
#include "quarn_projects/cloud_link.hpp"
#include "quarn_projects/names_and_tags.hpp"
#include "quarn_projects/vcs_binding.hpp"

// The write-once slots behind seam::install, each beside its reader.
namespace quarn_projects::detail {

// False when the slot was filled already.
bool fill_architecture_resolver(ArchitectureResolverFactory factory);
bool fill_disconnect_report(DisconnectReportHook hook);
bool fill_cloud_unlinked(CloudUnlinkHook hook);
bool fill_cloud_unlink_failed(CloudUnlinkHook hook);
bool fill_tag_sorter(TagSorter sorter);

}  // namespace quarn_projects::detail
