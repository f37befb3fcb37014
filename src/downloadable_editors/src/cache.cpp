#include "quarn_releases/caches.hpp"
#include "quarn_zeph/downloadable_editors.hpp"

namespace quarn_zeph::downloadable_editors {

void store_downloadable_editors_answer(std::string_view key, std::string_view answer) {
  quarn_releases::write_cache_entry(quarn_releases::kDownloadableEditorsCache, key, answer);
}

}  // namespace quarn_zeph::downloadable_editors
