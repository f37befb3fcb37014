#include "quarn_zeph/startup_steps.hpp"

#include <algorithm>
#include <chrono>

#include "quarn_i18n/i18n.hpp"
#include "quarn_i18n/language.hpp"
#include "quarn_zeph/apm.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph::main {

void init_text_language(const Args& launch_arguments, const std::optional<std::filesystem::path>& config_dir) {
  const auto locale = std::find(launch_arguments.begin(), launch_arguments.end(), "locale");
  if (locale != launch_arguments.end() && locale + 1 != launch_arguments.end()) {
    (void)quarn_i18n::set_locale_by_code(*(locale + 1));
    return;
  }
  if (config_dir) {
    quarn_i18n::set_current_locale_index(quarn_i18n::initial_locale_index(*config_dir));
    return;
  }
  quarn_i18n::set_current_locale_index(quarn_i18n::locale_index_for_tag(quarn_i18n::system_locale_tag()));
}

void protocol_handler_step(std::string_view span_name, std::string_view span_operation) {
  auto span = apm::start_span(span_name, span_operation);
  deeplink::registration::register_scheme_handler();
  if (span) span->finish(std::chrono::system_clock::now());
}

}  // namespace quarn_zeph::main
