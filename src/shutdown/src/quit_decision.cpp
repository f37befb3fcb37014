#include <atomic>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/shutdown.hpp"

namespace quarn_zeph::shutdown {
namespace {

std::atomic<bool>& confirmation_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& update_restart_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void set_quit_confirmation_open(bool open) { confirmation_flag().store(open); }
bool quit_confirmation_open() { return confirmation_flag().load(); }
void set_update_restart_in_progress(bool in_progress) { update_restart_flag().store(in_progress); }
bool update_restart_in_progress() { return update_restart_flag().load(); }

QuitDecision quit_confirmation_texts(std::uint8_t kind, bool confirmation_open, bool teardown_has_started,
                                     bool update_restart) {
  if (update_restart) return Ignore{};
  if (teardown_has_started) return QuitNow{};
  if (confirmation_open) return Ignore{};
  if (kind == 2) return QuitNow{};
  if (kind == 1) {
    return Confirm{{1, quarn_i18n::translate("updater:RESTART_EDITORS_OPEN_TITLE"),
                    quarn_i18n::translate("updater:RESTART_EDITORS_OPEN_MESSAGE"),
                    quarn_i18n::translate("updater:RESTART_NOW"), quarn_i18n::translate("common:CANCEL")}};
  }
  return Confirm{{0, quarn_i18n::translate("common:CLOSE_VORNA_QUARN"),
                  quarn_i18n::translate("common:CLOSE_QUARN_DIALOG_QUESTION"),
                  quarn_i18n::translate("common:CLOSE_QUARN"), quarn_i18n::translate("common:CANCEL")}};
}

QuitDecision quit_decision(std::size_t busy_downloads, std::size_t busy_work) {
  if (busy_downloads == 0 && busy_work == 0) {
    if (update_restart_in_progress()) return Ignore{};
    if (teardown_started()) return QuitNow{};
    if (quit_confirmation_open()) return Ignore{};
    return QuitNow{};
  }
  QuitDecision texts =
      quit_confirmation_texts(0, quit_confirmation_open(), teardown_started(), update_restart_in_progress());
  if (!std::holds_alternative<Confirm>(texts)) return texts;
  // Only the caller that opens the confirmation shows it.
  bool expected = false;
  if (!confirmation_flag().compare_exchange_strong(expected, true)) return Ignore{};
  return texts;
}

}  // namespace quarn_zeph::shutdown
