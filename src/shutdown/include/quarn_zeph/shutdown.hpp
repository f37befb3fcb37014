#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Every way out of the program funnels into one teardown of six named steps
// that runs at most once per process, under the signal path's wait, the quit
// watchdog and the settle limit for store writes in flight.
namespace quarn_zeph::shutdown {

// The limits, with the defaults the program runs with. Tests shorten them in
// their own child processes before anything else starts.
struct ShutdownTiming {
  std::chrono::milliseconds quit_handle_wait{10'000};  // a signal waits this long for the UI to exist
  std::chrono::milliseconds signal_grace{10'000};      // then this long for the main thread to quit
  std::chrono::milliseconds quit_watchdog{5'000};
  std::chrono::milliseconds settle_limit{500};
  std::chrono::milliseconds settle_poll{20};
  std::chrono::milliseconds signal_pause{50};
};
void set_timing(const ShutdownTiming& timing);
ShutdownTiming timing();

inline constexpr const char* kStepNames[] = {"run-hooks",          "flush-window-state",   "quiesce-blob-writes",
                                             "settle-blob-writes", "release-install-lock", "release-singleton-lock"};

// Runs the teardown (phase "quitting", the six steps, the marker removed) and
// returns the names of the steps that ran: always all six, in order.
std::vector<std::string> teardown();
std::vector<std::string> run_teardown_steps();
// ["run-hooks", "flush-window-state", ...]: how step lists appear in the log.
std::string format_step_list(const std::vector<std::string>& steps);

using ShutdownHook = std::function<void()>;
void register_shutdown_hook(ShutdownHook hook);
void run_shutdown_hooks();

// The teardown's provider slots, in one record that start-up installs once.
// The "release-install-lock" step runs the install component's release,
// handed over here so that this module needs no link to that component; a
// slot keeps its first provider, and with none the step has nothing to give
// back.
struct Providers {
  void (*release_install_lock)() = nullptr;
};
void install(const Providers& providers);

// Starts the program again once this process is gone: /bin/sh, in a session
// of its own with nothing on its standard streams, waits while this process
// id lives and then runs `exec "$0" "$@"` with the program (the AppImage file
// when APPIMAGE is set) and `arguments` as its positional parameters, so
// neither is ever part of the script text. Not waited for; the error is the
// shell's start failure.
[[nodiscard]] std::expected<void, std::string> exec_shell(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments);
// The script exec_shell runs, for the process id `pid`.
[[nodiscard]] std::string shell_relaunch_script(long pid);

void settle_blob_writes(const std::filesystem::path& config_dir);
void release_singleton_lock();
void emergency_store_release();

// The handle that asks the main thread to leave its run loop. Registering
// replaces an earlier one and wakes every signal handler waiting for it.
using QuitHandle = std::function<void()>;
void set_quit_handle(QuitHandle handle);

// A quit without a window at hand: teardown (once), the quit watchdog, then
// the quit handle asks the main thread to leave its loop.
void request_quit();

void start_signal_thread();
// The signal thread's first function: waits for SIGINT, SIGTERM and SIGHUP
// and ends the process through the ordered shutdown; never returns.
[[noreturn]] void signal_thread_entry();
void handle_signal(int signal_number);

// Taken once by start-up after the run loop returns: 128 plus the signal
// number after a signal, else 0.
int take_pending_exit_code();
bool teardown_started();

// ---- whether a quit needs the user's confirmation -------------------------

struct QuitConfirmationTexts {
  std::uint8_t kind = 0;  // 0 quit, 1 restart to update
  std::string title;
  std::string question;
  std::string confirm;
  std::string cancel;
  friend bool operator==(const QuitConfirmationTexts&, const QuitConfirmationTexts&) = default;
};
struct QuitNow {
  friend bool operator==(QuitNow, QuitNow) = default;
};
struct Ignore {
  friend bool operator==(Ignore, Ignore) = default;
};
struct Confirm {
  QuitConfirmationTexts texts;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
using QuitDecision = std::variant<QuitNow, Ignore, Confirm>;

// Kind 0 quit, 1 restart to update, 2 quit without asking.
QuitDecision quit_confirmation_texts(std::uint8_t kind, bool confirmation_open, bool teardown_has_started,
                                     bool update_restart_in_progress);
QuitDecision quit_decision(std::size_t busy_downloads, std::size_t busy_work);

void set_quit_confirmation_open(bool open);
bool quit_confirmation_open();
void set_update_restart_in_progress(bool in_progress);
bool update_restart_in_progress();

}  // namespace quarn_zeph::shutdown
