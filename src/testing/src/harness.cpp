#include "quarn_zeph_testing/harness.hpp"

#include <cstdlib>
#include <fstream>

#include "quarn_auth/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/analytics.hpp"
#include "quarn_zeph/logging.hpp"
#include "zeph/view/render.hpp"
#include "zeph/window.hpp"
#include "zeph/window/window_open.hpp"
#include "zeph_ce_linux/linux/headless/client.hpp"
#include "zeph_ce_linux/linux/headless/window.hpp"

namespace quarn_zeph_testing {
namespace {

struct HarnessKeyboardLayout : zeph::platform::PlatformKeyboardLayout {
  std::string id() const override { return "us"; }
};

// The headless client's window with the appearance the test chose.
class HarnessWindow : public zeph_ce_linux::linux::headless::HeadlessWindow {
 public:
  HarnessWindow(zeph::window::WindowId id, std::shared_ptr<zeph::platform::PlatformDisplay> display,
                zeph::platform::Bounds bounds, std::shared_ptr<HarnessWindowControls> controls)
      : HeadlessWindow(id, std::move(display), bounds), controls_(std::move(controls)) {}
  zeph::platform::WindowAppearance theme_appearance() const override { return controls_->appearance; }

 private:
  std::shared_ptr<HarnessWindowControls> controls_;
};

std::mutex& analytics_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& analytics_log() {
  static std::vector<std::string> events;
  return events;
}
void record_analytics(std::string_view event) {
  std::lock_guard lock(analytics_mutex());
  analytics_log().emplace_back(event);
}

// The session's tokens in memory: the operating system's store is never
// reached.
quarn_auth::seam::KeyringTokenBackend memory_token_backend() {
  auto secrets = std::make_shared<std::map<std::string, std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  quarn_auth::seam::KeyringTokenBackend backend;
  backend.probe = [](std::string_view) { return true; };
  backend.read = [secrets, mutex](std::string_view service, std::string_view account)
      -> std::expected<std::optional<std::string>, quarn_keyring::KeyringError> {
    std::lock_guard lock(*mutex);
    auto found = secrets->find(std::string(service) + "\n" + std::string(account));
    if (found == secrets->end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  };
  backend.write = [secrets, mutex](std::string_view service, std::string_view account,
                                   std::string_view secret) -> std::expected<void, quarn_keyring::KeyringError> {
    std::lock_guard lock(*mutex);
    (*secrets)[std::string(service) + "\n" + std::string(account)] = std::string(secret);
    return {};
  };
  backend.remove = [secrets, mutex](std::string_view service,
                                    std::string_view account) -> std::expected<bool, quarn_keyring::KeyringError> {
    std::lock_guard lock(*mutex);
    return secrets->erase(std::string(service) + "\n" + std::string(account)) > 0;
  };
  return backend;
}

}  // namespace

HarnessPlatform::HarnessPlatform()
    : dispatcher(std::make_shared<ManualDispatcher>()),
      executors(zeph::platform_scheduler::make_executors(dispatcher)),
      display(std::make_shared<zeph_ce_linux::linux::headless::HeadlessDisplay>(
          zeph::platform::Bounds{{0, 0}, {1920, 1080}})) {}

std::shared_ptr<zeph::platform::PlatformKeyboardLayout> HarnessPlatform::keyboard_layout() {
  return std::make_shared<HarnessKeyboardLayout>();
}

zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> HarnessPlatform::create_window(
    zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) {
  return std::make_unique<HarnessWindow>(handle.id, display, params.bounds, window_controls);
}

QuarnAppTest::QuarnAppTest() = default;
QuarnAppTest::~QuarnAppTest() = default;

void QuarnAppTest::SetUp() {
  // A home of the case's own: configuration, caches, temporary files and
  // the machine-wide configuration folder all live under it.
  const std::filesystem::path root = home.path();
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "tmp");
  std::filesystem::create_directories(root / "machine");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("CONFIG_PATH", (root / "machine").c_str(), 1);
  ::setenv("VELTRANE_ENV_SLOT", "", 1);

  quarn_auth::seam::Providers auth;
  auth.token_backend = memory_token_backend();
  quarn_auth::seam::install(std::move(auth));
  quarn_zeph::analytics::install({.post_event = record_analytics});

  platform = std::make_shared<HarnessPlatform>();
  cell = zeph::app::App::create(platform);
}

std::filesystem::path QuarnAppTest::config_dir() const { return home.path() / "config" / "vornaquarn"; }

void QuarnAppTest::put_document(std::string_view key, std::string_view bytes) const {
  home.write_file("config/vornaquarn/" + std::string(key) + ".json", bytes);
}

std::string QuarnAppTest::read_document_text(std::string_view key) const {
  std::ifstream in(config_dir() / (std::string(key) + ".json"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void QuarnAppTest::open_main_window(std::vector<std::string> launch_args, bool starts_active) {
  quarn_zeph::state_loading::MainWindowOptions options{std::move(launch_args), starts_active};
  zeph::window::WindowOpenOptions open;
  open.creation_flags.bytes[0] = starts_active ? 1 : 0;
  auto opened = cell->update([&](zeph::app::App& a) {
    return a.open_window(std::move(open), zeph::type_identity<quarn_zeph::state::QuarnWindow>(),
                         [&](zeph::window::Window& w, zeph::app::App& inner) {
                           auto entity = quarn_zeph::state_loading::new_main_window_state(w, inner, options);
                           window_state = entity;
                           return zeph::view::entity_view(entity);
                         });
  });
  ASSERT_TRUE(opened.has_value()) << "the headless platform opens every window";
  window_handle = *opened;
  run_until_idle();
}

zeph::app::App& QuarnAppTest::app() { return cell->borrow().app(); }

void QuarnAppTest::with_main_window(const std::function<void(zeph::window::Window&, zeph::app::App&)>& f) {
  auto updated = cell->update([&](zeph::app::App& a) {
    return a.update_window_id(window_handle.id,
                              [&](zeph::view::AnyView, zeph::window::Window& w, zeph::app::App& inner) { f(w, inner); });
  });
  ASSERT_TRUE(updated.has_value());
}

std::vector<LogLine> QuarnAppTest::log_lines() const {
  std::vector<LogLine> lines;
  std::ifstream in(config_dir() / "logs" / "info-log.json");
  std::string text;
  while (std::getline(in, text)) {
    auto record = quarn_store::parse_json(text);
    if (!record || !record->is_object()) continue;
    auto field = [&](std::string_view name) {
      const quarn_store::Json* value = quarn_store::find_member(*record, name);
      return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
    };
    lines.push_back(LogLine{field("level"), field("moduleName"), field("msg")});
  }
  return lines;
}

std::vector<std::string> QuarnAppTest::lifecycle_lines() const {
  std::vector<std::string> lines;
  for (const LogLine& line : log_lines()) {
    if (line.target == "quarn.lifecycle") lines.push_back(line.message);
  }
  return lines;
}

std::vector<std::string> QuarnAppTest::analytics_events() {
  std::lock_guard lock(analytics_mutex());
  return analytics_log();
}

}  // namespace quarn_zeph_testing
