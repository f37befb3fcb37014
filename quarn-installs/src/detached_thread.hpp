#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "quarn_proc/os_error.hpp"
#include "quarn_proc/thread_name.hpp"

namespace quarn_installs {

// Starts `body` on a detached thread with the given name (the kernel keeps
// its first 15 bytes); the error when no thread could be started.
template <class Body>
std::expected<void, quarn_proc::OsError> spawn_detached(std::string name, Body body) {
  try {
    std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
      quarn_proc::set_thread_name(name);
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return std::unexpected(quarn_proc::os_error(error.code().value()));
  }
  return {};
}

}  // namespace quarn_installs
