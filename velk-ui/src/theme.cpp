#include "velk_ui/theme.hpp"
