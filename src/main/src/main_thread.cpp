#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "quarn_store/lock.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/main_thread.hpp"

namespace quarn_zeph::main {
namespace {

struct MainThreadSlot {
  std::once_flag once;
  std::thread::id id;
};

MainThreadSlot& slot() {
  static MainThreadSlot instance;
  return instance;
}

[[noreturn]] void on_terminate() {
  // An exception that no guard caught ends up here. A panic's hook has run
  // already; any other exception gets the same record and the same end.
  const std::exception_ptr current = std::current_exception();
  bool hooked = false;
  try {
    if (current) std::rethrow_exception(current);
  } catch (const foundation::PanicError&) {
    hooked = true;
  } catch (...) {
  }
  if (!hooked) logging::log_exception_as_panic(current, std::source_location::current());
  std::fflush(nullptr);
  ::_exit(255);
}

}  // namespace

void record_main_thread() {
  std::call_once(slot().once, [] {
    slot().id = std::this_thread::get_id();
    // The window runs on this thread: a preference write here must give up
    // on a held document lock after seconds, never freeze it for minutes.
    quarn_store::mark_interactive_thread();
  });
}

bool is_main_thread() { return slot().id == std::this_thread::get_id(); }

void install_panic_hook() {
  if (foundation::thread_panicking()) foundation::panic("cannot modify the panic hook from a panicking thread");
  const foundation::PanicHook previous = foundation::set_panic_hook(&logging::log_panic);
  if (previous != &logging::log_panic) logging::set_previous_panic_hook(previous);
  std::set_terminate(&on_terminate);
}

}  // namespace quarn_zeph::main
