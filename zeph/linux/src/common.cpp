#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform_impl.hpp"
#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/platform_scheduler.hpp"
#include "zeph/text/engine_text_system.hpp"

namespace zeph_ce_linux::linux::platform {

LinuxCommon::Created LinuxCommon::create(event_loop::LoopSignal signal, dispatcher::LinuxDispatcher::Options options) {
  auto [main_sender, main_receiver] = dispatcher::priority_queue_pair();
  auto wake = event_loop::channel<SystemWake>();
  if (!wake) foundation::fatal("Failed to create a Ping.");
  // The system's fonts, the program's own family as the default, and the
  // families tried after every request's own.
  auto engine_text_system = std::make_shared<zeph::text::EngineTextSystem>(false, "IBM Plex Sans");
  engine_text_system->with_fallbacks(zeph::text::linux_fallback_families());
  std::shared_ptr<zeph::platform::PlatformTextSystem> text_system = std::move(engine_text_system);
  auto linux_dispatcher = std::make_shared<dispatcher::LinuxDispatcher>(std::move(main_sender), options);
  auto executors = zeph::platform_scheduler::make_executors(linux_dispatcher);
  return Created{
      .common = LinuxCommon{.system_wake_sender = std::move(wake->first),
                            .dispatcher = linux_dispatcher,
                            .background_executor = executors.background,
                            .foreground_executor = executors.foreground,
                            .text_system = std::move(text_system),
                            .loop_signal = std::move(signal)},
      .main_receiver = std::move(main_receiver),
      .system_wake = std::move(wake->second),
  };
}

void register_system_wake(event_loop::Channel<SystemWake> channel, const event_loop::LoopHandle& handle,
                          std::function<void(const std::function<void(LinuxCommon&)>&)> with_common) {
  (void)handle.insert_channel<SystemWake>(
      std::move(channel),
      [with_common = std::move(with_common)](std::optional<SystemWake> notice) {
        if (!notice) return;
        // The handler runs with the record borrowed: it must not call back
        // into the platform.
        with_common([](LinuxCommon& common) {
          auto handler = std::exchange(common.handlers.system_wake, nullptr);
          if (!handler) return;
          handler();
          if (!common.handlers.system_wake) common.handlers.system_wake = std::move(handler);
        });
      },
      1024);
}

void start_system_wake_listener(LinuxCommon& common) {
  common.system_wake_listener_started = true;
  // The listener on the system bus comes with the D-Bus layer; until then it
  // cannot listen, and says so the way a failed connection would.
  foundation::log::debug(kPlatformLogTarget,
                         "failed to listen for system wake events: the system bus listener is not built yet");
}

std::string not_built_yet(std::string_view operation) {
  return std::string(operation) + " is not built yet on Linux";
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (failed != 0) return std::string(std::strerror(failed)) + " (os error " + std::to_string(failed) + ")";
  return std::nullopt;
}

}  // namespace zeph_ce_linux::linux::platform
