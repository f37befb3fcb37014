#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "quarn_launch/errors.hpp"

// The tray menu's slow entries, each run by the tray's action handler on a
// short-lived thread of its own; they report through the log only (and a
// link that cannot be opened, through the feedback dialog).
namespace quarn_zeph::tray {

// Shows the application log in the file manager.
void reveal_log_folder();
// Writes the proxy diagnosis report.
void diagnose_proxy();
// Opens a web link; failing that, tells the user no browser could be used.
void open_url_and_report(std::string url);

// The file manager shows the path (it must exist).
[[nodiscard]] std::expected<void, quarn_launch::Failure> reveal_path(std::string_view path);
// The desktop's default program opens the link.
[[nodiscard]] std::expected<void, quarn_launch::Failure> open_url(std::string_view url);

}  // namespace quarn_zeph::tray
