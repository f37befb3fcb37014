#pragma once

#include <cstddef>

// The allocation check programs replace the global operator new to count
// every allocation of the process; this reads the count.
std::size_t allocation_count();
