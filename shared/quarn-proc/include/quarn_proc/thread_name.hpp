#pragma once

#include <string_view>

namespace quarn_proc {

// Names the calling thread for debuggers and process listings. The kernel
// keeps 15 bytes of a name, so a longer one is cut there rather than refused.
void set_thread_name(std::string_view name);

}  // namespace quarn_proc
