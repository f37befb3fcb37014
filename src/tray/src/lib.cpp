#include "quarn_launch/reveal.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_zeph/doctor.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/tray.hpp"
#include "quarn_zeph/windowless_open.hpp"

namespace quarn_zeph::tray {
namespace {

void note(std::string_view message) { logging::verbose_hook(message); }

}  // namespace

std::expected<void, quarn_launch::Failure> reveal_path(std::string_view path) {
  return quarn_launch::reveal_in_file_manager(path);
}

std::expected<void, quarn_launch::Failure> open_url(std::string_view url) { return quarn_launch::xdg_open(url); }

void reveal_log_folder() {
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return;
  const auto revealed = reveal_path(logging::info_log_path(*config_dir).string());
  if (!revealed) note("reveal log folder in file manager failed: " + revealed.error().text());
}

void diagnose_proxy() {
  const auto report = doctor::gather_system_facts();
  if (report) {
    note("diagnose-proxy report written: " + quarn_store::redact(report->string()));
  } else {
    note("diagnose-proxy failed: " + quarn_store::redact(report.error()));
  }
}

void open_url_and_report(std::string url) {
  const auto opened = open_url(url);
  if (opened) return;
  note("open url failed: " + opened.error().text());
  windowless_open::show_feedback(windowless_open::FeedbackKind::BrowserError);
}

}  // namespace quarn_zeph::tray
