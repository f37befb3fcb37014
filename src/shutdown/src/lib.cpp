#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/provider_slot.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/lock.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/main_window.hpp"
#include "quarn_zeph/previous_run.hpp"
#include "quarn_zeph/process_log.hpp"
#include "quarn_zeph/shutdown.hpp"
#include "quarn_zeph/single_instance.hpp"
#include "teardown_steps.hpp"

namespace quarn_zeph::shutdown {
namespace {

// Every record of this module carries the target "shutdown": they are all
// written from this file.
void shutdown_log(std::string_view level, std::string_view message) { logging::log(level, message); }
void shutdown_sink(std::string_view message) { main::process_log(message); }

struct State {
  std::mutex timing_mutex;
  ShutdownTiming timing;

  std::mutex shutdown_mutex;
  bool teardown_started = false;

  std::mutex quit_mutex;
  std::condition_variable quit_ready;
  QuitHandle quit_handle;
  int waiting_handlers = 0;

  std::atomic<int> pending_exit_code{0};
  std::mutex hooks_mutex;
  std::vector<ShutdownHook> hooks;
  std::once_flag signal_thread_once;
  std::once_flag quit_watchdog_once;
};

State& state() {
  static State instance;
  return instance;
}

void name_thread(const char* name) {
  // Linux keeps 15 characters of a thread name.
  char shortened[16] = {};
  std::snprintf(shortened, sizeof shortened, "%s", name);
  ::pthread_setname_np(::pthread_self(), shortened);
}

// Other threads still run on these paths: flush what is buffered and end
// without static destructors, which would run under their feet.
[[noreturn]] void end_process_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

bool claim_teardown() {
  std::lock_guard lock(state().shutdown_mutex);
  const bool was = state().teardown_started;
  state().teardown_started = true;
  return !was;
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void start_quit_watchdog() {
  std::call_once(state().quit_watchdog_once, [] {
    std::thread([] {
      name_thread("quarn-zeph-quit-watchdog");
      sleep_for(timing().quit_watchdog);
      shutdown_log("warn", "quit did not end the process after its teardown; exiting from the quit watchdog");
      end_process_now(0);
    }).detach();
  });
}

[[noreturn]] void signal_thread_main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  for (;;) {
    int received = 0;
    if (::sigwait(&signals, &received) == 0) {
      try {
        std::thread([received] {
          name_thread("quarn-zeph-shutdown");
          handle_signal(received);
        }).detach();
      } catch (const std::system_error&) {
        handle_signal(received);
      }
    }
    sleep_for(timing().signal_pause);
  }
}

}  // namespace

void set_timing(const ShutdownTiming& value) {
  std::lock_guard lock(state().timing_mutex);
  state().timing = value;
}

ShutdownTiming timing() {
  std::lock_guard lock(state().timing_mutex);
  return state().timing;
}

std::string format_step_list(const std::vector<std::string>& steps) {
  std::string text = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i != 0) text += ", ";
    text += "\"" + steps[i] + "\"";
  }
  return text + "]";
}

void register_shutdown_hook(ShutdownHook hook) {
  std::lock_guard lock(state().hooks_mutex);
  state().hooks.push_back(std::move(hook));
}

void run_shutdown_hooks() {
  std::vector<ShutdownHook> hooks;
  {
    std::lock_guard lock(state().hooks_mutex);
    hooks.swap(state().hooks);
  }
  for (const ShutdownHook& hook : hooks) {
    if (!logging::run_guarded(hook)) shutdown_log("warn", "shutdown hook panicked; continuing teardown");
  }
}

namespace {

foundation::ProviderSlot<void (*)()> install_lock_release_slot;

void release_install_lock() {
  if (const auto release = install_lock_release_slot.get_or_null()) release();
}

}  // namespace

void install(const Providers& providers) { install_lock_release_slot.fill(providers.release_install_lock); }

std::string shell_relaunch_script(long pid) {
  return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"";
}

std::expected<void, std::string> exec_shell(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  const char* appimage = std::getenv("APPIMAGE");
  const std::string to_run = appimage != nullptr ? std::string(appimage) : program.string();
  quarn_proc::Command shell("/bin/sh");
  quarn_proc::prepare_child_command(shell);
  for (const std::string& name : quarn_proc::scrubbed_variable_names()) shell.env_remove(name);
  shell.arg("-c").arg(shell_relaunch_script(::getpid())).arg(to_run).args(arguments);
  shell.standard_input(quarn_proc::Stdio::Null)
      .standard_output(quarn_proc::Stdio::Null)
      .standard_error(quarn_proc::Stdio::Null)
      .pre_exec(&quarn_proc::start_new_session);
  auto started = shell.spawn();
  if (!started) return std::unexpected(started.error().message);
  return {};
}

void settle_blob_writes(const std::filesystem::path& config_dir) {
  const auto limits = timing();
  const auto deadline = std::chrono::steady_clock::now() + limits.settle_limit;
  for (;;) {
    std::error_code error;
    std::filesystem::directory_iterator entries(config_dir, error);
    if (error) return;
    bool in_flight = false;
    for (const auto& entry : entries) {
      std::error_code ignored;
      if (entry.path().filename().string().ends_with(".json.lock") && std::filesystem::is_directory(entry.path(), ignored)) {
        in_flight = true;
        break;
      }
    }
    if (!in_flight) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      shutdown_log("warn", "blob write still in flight at shutdown; exiting after the settle timeout");
      return;
    }
    sleep_for(limits.settle_poll);
  }
}

void release_singleton_lock() { single_instance::release(); }

std::vector<std::string> run_steps(std::span<const TeardownStep> steps) {
  std::vector<std::string> ran;
  for (const TeardownStep& step : steps) {
    if (!logging::run_guarded(step.run)) {
      shutdown_log("warn", "shutdown step '" + std::string(step.name) + "' panicked; continuing teardown");
    }
    ran.emplace_back(step.name);
  }
  return ran;
}

std::vector<std::string> run_teardown_steps() {
  const TeardownStep steps[] = {
      {kStepNames[0], [] { run_shutdown_hooks(); }},
      {kStepNames[1], [] { (void)main_window::flush_window_state(); }},
      {kStepNames[2], [] { quarn_store::quiesce_writes(); }},
      {kStepNames[3],
       [] {
         if (auto directory = quarn_store::app_config_dir()) settle_blob_writes(*directory);
       }},
      {kStepNames[4], [] { release_install_lock(); }},
      {kStepNames[5], [] { release_singleton_lock(); }},
  };
  return run_steps(steps);
}

std::vector<std::string> teardown() {
  crash_reporting_previous_run::set_phase(crash_reporting_previous_run::RunPhase::quitting);
  std::vector<std::string> ran = run_teardown_steps();
  crash_reporting_previous_run::disarm_marker();
  if (crash_reporting::client_bound()) crash_reporting::end_session();
  return ran;
}

void emergency_store_release() {
  quarn_store::quiesce_writes();
  auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  settle_blob_writes(*directory);
  for (const std::filesystem::path& lock : quarn_store::held_lock_paths()) {
    std::error_code ignored;
    if (lock.parent_path() == *directory && lock.filename().string().ends_with(".json.lock") &&
        std::filesystem::is_directory(lock, ignored)) {
      std::filesystem::remove_all(lock, ignored);
    }
  }
}

void set_quit_handle(QuitHandle handle) {
  {
    std::lock_guard lock(state().quit_mutex);
    state().quit_handle = std::move(handle);
  }
  state().quit_ready.notify_all();
}

void request_quit() {
  if (claim_teardown()) {
    shutdown_log("info", "quit requested; shutting down");
    const auto ran = teardown();
    shutdown_sink("graceful quit complete; ran " + format_step_list(ran));
  }
  start_quit_watchdog();
  QuitHandle handle;
  {
    std::lock_guard lock(state().quit_mutex);
    handle = state().quit_handle;
  }
  if (handle) handle();
}

void signal_thread_entry() { signal_thread_main(); }

void start_signal_thread() {
  std::call_once(state().signal_thread_once, [] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Without a signal thread start-up goes on; the three signals then stay
    // blocked and have no effect.
    try {
      std::thread([] {
        name_thread("quarn-zeph-signal");
        signal_thread_entry();
      }).detach();
    } catch (const std::system_error&) {
    }
  });
}

void handle_signal(int signal_number) {
  const int code = 128 + signal_number;
  if (!claim_teardown()) end_process_now(code);  // a second signal, or one during a quit: at once

  const auto limits = timing();
  QuitHandle handle;
  {
    std::unique_lock lock(state().quit_mutex);
    ++state().waiting_handlers;
    state().quit_ready.wait_for(lock, limits.quit_handle_wait, [] { return static_cast<bool>(state().quit_handle); });
    --state().waiting_handlers;
    handle = state().quit_handle;
  }
  shutdown_log("info", "termination signal " + std::to_string(signal_number) + " received; shutting down (exit " +
                           std::to_string(code) + ")");
  const auto ran = teardown();
  shutdown_sink("graceful shutdown complete; ran " + format_step_list(ran) + ", exit " + std::to_string(code));
  if (!handle) end_process_now(code);

  state().pending_exit_code.store(code);
  handle();
  sleep_for(limits.signal_grace);
  shutdown_log("warn", "main thread did not quit after a signal; exiting from the signal thread");
  end_process_now(code);
}

int take_pending_exit_code() { return state().pending_exit_code.exchange(0); }

bool teardown_started() {
  std::lock_guard lock(state().shutdown_mutex);
  return state().teardown_started;
}

}  // namespace quarn_zeph::shutdown
