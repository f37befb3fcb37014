#include "quarn_projects/project_info.hpp"

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "quarn_projects/folder_checks.hpp"
#include "quarn_proc/log.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"

namespace quarn_projects {
namespace {

namespace fs = std::filesystem;

// Project settings files are small; a huge one is not read whole.
constexpr std::size_t kSettingsReadLimit = 4 << 20;

std::optional<std::string> read_bounded(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kSettingsReadLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> project_cli_args(std::string_view path) {
  auto config = quarn_store::app_config_dir();
  if (!config) return std::nullopt;
  const auto document = quarn_store::read_document_value(*config, "projectsInfo");
  if (!document || !document->is_object()) return std::nullopt;
  const auto entry = document->find(std::string(path));
  if (entry == document->end() || !entry->is_object()) return std::nullopt;
  const auto args = entry->find("cliArgs");
  if (args == entry->end() || !args->is_string() || args->get_ref<const std::string&>().empty()) return std::nullopt;
  return args->get<std::string>();
}

std::optional<std::string> read_product_guid(std::string_view path) {
  const auto text = read_bounded(fs::path(path) / "ProjectSettings" / "ProjectSettings.asset");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    constexpr std::string_view kKey = "productGUID:";
    if (!line.starts_with(kKey)) continue;
    const std::string_view value = trimmed(line.substr(kKey.size()));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

RereadVersion reread_version_on_open(std::string_view path, std::chrono::milliseconds limit) {
  // A re-read stuck on a slow disk keeps its path here until it ends, so
  // later opens of the same project do not pile more threads onto it.
  static std::mutex in_flight_mutex;
  static std::set<std::string, std::less<>> in_flight;
  const std::string key(path);
  {
    std::lock_guard lock(in_flight_mutex);
    if (!in_flight.insert(key).second) {
      quarn_proc::log::warn("project_refresh", "open-time project version re-read: still-in-flight");
      return {};
    }
  }
  auto promise = std::make_shared<std::promise<RereadVersion>>();
  std::future<RereadVersion> answer = promise->get_future();
  try {
    std::thread([promise, key] {
      RereadVersion result;
      if (auto file = read_version_file(key)) result = {file->editor_version, file->revision};
      {
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(key);
      }
      promise->set_value(std::move(result));
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(in_flight_mutex);
    in_flight.erase(key);
    return {};
  }
  if (answer.wait_for(limit) != std::future_status::ready) {
    quarn_proc::log::warn("project_refresh", "open-time project version re-read: timed-out");
    return {};
  }
  return answer.get();
}

}  // namespace quarn_projects
