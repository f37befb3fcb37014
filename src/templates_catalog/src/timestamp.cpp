#include "foundation/time.hpp"
#include "quarn_zeph/templates_catalog.hpp"

namespace quarn_zeph::templates_catalog::create {

std::string format_utc_timestamp_millis(std::int64_t millis) { return foundation::format_utc_timestamp_millis(millis); }

}  // namespace quarn_zeph::templates_catalog::create
