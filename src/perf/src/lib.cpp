#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <mutex>
#include <vector>

#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/perf.hpp"

namespace quarn_zeph::perf {
namespace {

struct Marks {
  std::mutex mutex;
  std::vector<Mark> list;
};

Marks& marks() {
  static Marks& state = *new Marks;
  return state;
}

struct FrameTimes {
  std::mutex mutex;
  std::vector<std::int64_t> micros;
};

FrameTimes& frame_times() {
  static FrameTimes& state = *new FrameTimes;
  return state;
}

bool perf_on() {
  static const bool on = std::getenv("QUARN_ZEPH_PERF") != nullptr;
  return on;
}

// Seconds with two decimals, halves away from zero, written shortest.
std::string two_decimals(double millis) {
  const double seconds = std::round(millis / 1000.0 * 100.0) / 100.0;
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
  return std::string(text, end);
}

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : millis;
}

const Mark* find(const std::vector<Mark>& list, std::string_view name) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const Mark& m) { return m.name == name; });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

std::optional<double> creation_time(const char* start_time) {
  if (start_time == nullptr) return std::nullopt;
  std::string_view text = start_time;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::string startup_report(const std::vector<Mark>& list, std::int64_t ui, std::int64_t app_started,
                           std::optional<double> creation) {
  using quarn_store::Json;
  Json startup = Json::object();
  std::optional<double> creation_to_ui;
  if (creation && std::isfinite(static_cast<double>(ui) - *creation)) creation_to_ui = static_cast<double>(ui) - *creation;
  quarn_store::set_member(startup, "fromCreationToUI", creation_to_ui ? Json(*creation_to_ui) : Json(nullptr));
  quarn_store::set_member(startup, "fromAppStartedToUI", Json(ui - app_started));
  Json named = Json::object();
  for (const Mark& m : list) quarn_store::set_member(named, m.name, Json(m.millis));
  Json report = Json::object();
  quarn_store::set_member(report, "startup", std::move(startup));
  quarn_store::set_member(report, "marks", std::move(named));
  const std::string creation_line = creation_to_ui ? "  Creation to UI " + two_decimals(*creation_to_ui) + "s"
                                                  : std::string("  Creation to UI n/a (set START_TIME)");
  return "<report-start>\n<json-start>" + quarn_store::to_json_text(report) + "<json-end>\n\nStartup:\n" + creation_line +
         "\n  App Started to UI " + two_decimals(static_cast<double>(ui - app_started)) + "s\n<report-end>";
}

void mark(std::string_view name) {
  if (!perf_on()) return;
  const std::int64_t at = now_millis();
  Marks& state = marks();
  std::lock_guard lock(state.mutex);
  if (find(state.list, name) != nullptr) return;
  state.list.push_back({std::string(name), at});
  const auto creation = creation_time(std::getenv("START_TIME"));
  const Mark* app = find(state.list, "App Started");
  const Mark* ui = find(state.list, "UI visible");
  if (app == nullptr || ui == nullptr) return;
  // Printed under the lock, so that two reports never interleave.
  const std::string report = startup_report(state.list, ui->millis, app->millis, creation);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void record_frame_time(std::chrono::microseconds duration) {
  static std::once_flag first;
  std::call_once(first, [] { mark("UI visible"); });
  FrameTimes& state = frame_times();
  std::lock_guard lock(state.mutex);
  state.micros.push_back(duration.count());
}

std::optional<std::string> frame_time_summary(std::string_view label) {
  std::vector<std::int64_t> copy;
  {
    FrameTimes& state = frame_times();
    std::lock_guard lock(state.mutex);
    copy = state.micros;
  }
  if (copy.empty()) return std::nullopt;
  std::sort(copy.begin(), copy.end());
  const std::size_t n = copy.size();
  const auto percentile = [&](double p) {
    const auto index = static_cast<std::size_t>(std::round(p * static_cast<double>(n - 1)));
    return static_cast<double>(copy[index]) / 1000.0;
  };
  double sum = 0;
  for (const std::int64_t v : copy) sum += static_cast<double>(v);
  return std::string(label) + ": " + std::to_string(n) + " frames | p50 " + fixed2(percentile(0.5)) + " ms | p95 " +
         fixed2(percentile(0.95)) + " ms | p99 " + fixed2(percentile(0.99)) + " ms | max " +
         fixed2(static_cast<double>(copy.back()) / 1000.0) + " ms | mean " + fixed2(sum / static_cast<double>(n) / 1000.0) +
         " ms";
}

}  // namespace quarn_zeph::perf

namespace quarn_zeph {

std::optional<std::uint64_t> fake_projects_arg_from(const Args& launch_arguments) {
  if (launch_arguments.empty()) return std::nullopt;
  const auto found = std::find(launch_arguments.begin() + 1, launch_arguments.end(), "fake-projects");
  if (found == launch_arguments.end()) return std::nullopt;
  constexpr std::uint64_t kDefault = 1000;
  if (found + 1 == launch_arguments.end()) return kDefault;
  std::string_view count = *(found + 1);
  if (count.starts_with('+')) count.remove_prefix(1);
  if (count.empty()) return kDefault;
  std::uint64_t value = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') return kDefault;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return kDefault;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> fake_projects_arg() { return fake_projects_arg_from(launch_args()); }

}  // namespace quarn_zeph
