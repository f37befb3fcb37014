#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quarn_store/json.hpp"

// The machine-wide services configuration, services-config.json: policy an
// administrator places in a system folder. Because it redirects where the
// program downloads from and installs to, it is used only when no standard
// user could have written it. Loaded at most once per process.
namespace quarn_zeph::services_config {

struct ServicesConfigState {
  enum class Kind : std::uint8_t { NotFound, Untrusted, Unreadable, InvalidJson, Applied };
  Kind kind = Kind::NotFound;
  int error_code = 0;  // Unreadable: the errno of the failed open or read
  std::shared_ptr<const quarn_store::Json> document;  // Applied
};

// CONFIG_PATH when set and not empty, else "/usr/share/vorna3d/config".
[[nodiscard]] std::filesystem::path config_folder();

// Loads and judges the document now. Under a CONFIG_PATH override the file
// is read as it is, without the trust tests.
[[nodiscard]] ServicesConfigState load();
// The same for one file: with `trust_tests`, reached from the root through
// folders only (no link on the way), a regular root-owned file with one link
// and no group or other write bit.
[[nodiscard]] ServicesConfigState load_file(const std::filesystem::path& file, bool trust_tests);

// The process's outcome: the first call loads, every later one (from any
// thread) shares the result.
[[nodiscard]] const ServicesConfigState& state();

// The applied document, or null when there is none in effect.
[[nodiscard]] const quarn_store::Json* applied_document();

}  // namespace quarn_zeph::services_config
