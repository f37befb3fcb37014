#pragma once

#include <string_view>

#include "zeph_scheduler/channel.hpp"

namespace quarn_zeph::main {

// The process entry: the fixed start-up order, the windowless run and the
// ordered end. Returns the process exit status.
int main(int argc, char** argv);

// Fills the provider slots of the components and of the modules below that
// call them without linking them (the install component's lock release for
// the shutdown's "release-install-lock" step), in their fixed order. Runs once
// in `main`, after the networking providers; a second run changes nothing.
void register_providers();

struct QuitMessage {};
// Makes the quit handle of the shutdown component send one message on `sender`.
void register_quit_sender(zeph_scheduler::channel::Sender<QuitMessage> sender);

// Records the report key; true when it was not recorded before.
bool first_report_of_record(std::string_view report_key);

// A critical error: returns only when there is nothing to do (a dropped
// network connection, or a report already under way); otherwise ends the
// process with status 255 after the housekeeping.
void report_critical_error(std::string_view error_text);

}  // namespace quarn_zeph::main
