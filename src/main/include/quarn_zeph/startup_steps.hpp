#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "quarn_zeph/argv_gate.hpp"

// Steps of the asynchronous start-up task that run once the window is open.
namespace quarn_zeph::main {

// The text language: the argument after "locale" when there is one (a code
// outside the table leaves the language as it is), else the saved choice in
// the configuration directory, else the system's locale.
void init_text_language(const Args& launch_arguments, const std::optional<std::filesystem::path>& config_dir);

// "VornaQuarnProtocolHandler.initialize": registers the URL scheme handler
// inside a performance span.
void protocol_handler_step(std::string_view span_name, std::string_view span_operation);

}  // namespace quarn_zeph::main
