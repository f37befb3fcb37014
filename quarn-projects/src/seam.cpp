#include "quarn_projects/seam.hpp"

#include <utility>

#include "seam_slots.hpp"

namespace quarn_projects::seam {

bool install(Providers providers) {
  bool all_taken = true;
  if (providers.architecture_resolver) {
    all_taken = detail::fill_architecture_resolver(std::move(providers.architecture_resolver)) && all_taken;
  }
  if (providers.disconnect_report) {
    all_taken = detail::fill_disconnect_report(std::move(providers.disconnect_report)) && all_taken;
  }
  if (providers.cloud_unlinked) {
    all_taken = detail::fill_cloud_unlinked(std::move(providers.cloud_unlinked)) && all_taken;
  }
  if (providers.cloud_unlink_failed) {
    all_taken = detail::fill_cloud_unlink_failed(std::move(providers.cloud_unlink_failed)) && all_taken;
  }
  if (providers.tag_sorter) all_taken = detail::fill_tag_sorter(std::move(providers.tag_sorter)) && all_taken;
  return all_taken;
}

}  // namespace quarn_projects::seam
