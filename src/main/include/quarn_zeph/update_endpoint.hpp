#pragma once

// The update component's settings for this program, filled once at start-up
// (right after logging is set up, before the sign-in client is built).
namespace quarn_zeph::main {

inline constexpr const char* kUpdateProductionBase = "https://download.vorna3d.com/quarn/prod";
inline constexpr const char* kUpdateStagingBase = "https://download.vorna3d.com/quarn/staging";

// Fills each setting that is still empty: the machine-wide policy, a public
// build's release kind and feed path (both empty), the signed-in account's
// e-mail, the two feed bases, the version and the override variables.
void init_update_endpoint();

}  // namespace quarn_zeph::main
