#pragma once

#include <cstdint>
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
// network connection, or a report already under way); otherwise asks the user
// to report a bug, restart or quit, and ends the process with status 255
// after the housekeeping and the chosen relaunch.
void report_critical_error(std::string_view error_text);

enum class CriticalErrorChoice : std::uint8_t { ReportBug = 0, Restart = 1, Quit = 2, NoDialog = 255 };

// The critical-error dialog through the first dialog program that starts.
[[nodiscard]] CriticalErrorChoice ask_after_critical_error();
// The housekeeping (usage event, error tracking, marker, store), the
// relaunch, then the end with status 255. The ordered teardown does not run.
[[noreturn]] void end_after_critical_error(CriticalErrorChoice choice);
// ReportBug starts the program again with "bug-report", Restart with this
// process's arguments, once this process has ended; Quit starts nothing.
void relaunch_after_critical_error(CriticalErrorChoice choice);
// Flushes a bound error-tracking client for at most two seconds.
void flush_error_tracking();
// The "app quitted" usage event with the reason "error": the one way a
// failure's end is reported.
void send_error_quit_event();

}  // namespace quarn_zeph::main
