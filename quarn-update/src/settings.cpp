#include "quarn_update/settings.hpp"

namespace quarn_update::updater {

Settings& settings() {
  static Settings& cells = *new Settings;
  return cells;
}

}  // namespace quarn_update::updater
