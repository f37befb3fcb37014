#pragma once

// The user's dismissals, each a store document holding an array of text
// keys: dismissed and removed banners, hidden project issues and hidden
// editor warning labels. Changes drop every failure; readers give an empty
// list on any failure. The editor warning labels are read on every drawing
// of several views, so their reader answers from a process-wide cache that
// every change of this process clears.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_store {

std::vector<std::string> dismissed_banners();
void dismiss_banner(std::string_view banner_id);
void undismiss_banners(const std::vector<std::string>& banner_ids);

std::vector<std::string> removed_banners();
void add_removed_banner(std::string_view banner_id);

std::vector<std::string> dismissed_project_issues();
void set_project_issue_dismissed(std::string_view issue_key, bool dismissed);
void clear_dismissed_project_issues();

std::vector<std::string> dismissed_editor_warning_labels();
void dismiss_editor_warning_label(std::string_view label_key);
void clear_dismissed_editor_warning_labels();
// Drops the cached list of the configuration directory and moves its write
// generation on, so that a read that started before is not cached.
void forget_dismissed_editor_warning_labels(const std::string& config_dir);

}  // namespace quarn_store
