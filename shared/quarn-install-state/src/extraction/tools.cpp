#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "../text.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_install_state/extraction.hpp"
#include "foundation/debug_text.hpp"
#include "quarn_proc/text_forms.hpp"

namespace quarn_install_state::extraction {
namespace {

constexpr std::size_t kDetailLimit = 4096;

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string ExtractionError::text() const {
  switch (kind) {
    case Kind::Unsupported: return "unsupported archive kind";
    case Kind::Failed: return message;
    case Kind::TimedOut:
      return text::fill("extraction timed out after {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    case Kind::Io: return message.empty() ? io.message() : message;
  }
  return message;
}

std::string find_tool(std::string_view name, const std::pair<std::string, std::string>& fallbacks) {
  const char* path = std::getenv("PATH");
  if (path != nullptr && foundation::is_valid_utf8(path)) {
    std::string_view rest = path;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (folder.starts_with('/')) {
        std::string candidate(folder);
        if (!candidate.ends_with('/')) candidate += '/';
        candidate += name;
        if (is_regular_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (is_regular_file(fallbacks.first)) return fallbacks.first;
  if (is_regular_file(fallbacks.second)) return fallbacks.second;
  return fallbacks.first;
}

quarn_proc::Command tool_command(const std::string& program) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  return command;
}

std::expected<void, ExtractionError> run_tool(quarn_proc::Command command, std::chrono::nanoseconds limit) {
  const std::string program = command.program();
  auto output = timeout::output_with_timeout(std::move(command), limit);
  if (!output) return std::unexpected(output.error());
  if (output->status == 0) return {};

  const std::string decoded = foundation::lossy_utf8_per_subpart(output->stderr_bytes);
  const std::string_view detail = foundation::trim_unicode_space(decoded);
  const std::string_view kept = foundation::utf8_prefix_within(detail, kDetailLimit);
  std::string message = foundation::debug_quoted(program) + " exited with " + quarn_proc::wait_status_text(output->status);
  if (!kept.empty()) {
    message += ": ";
    message += kept;
    if (kept.size() < detail.size()) message += " (truncated)";
  }
  return std::unexpected(ExtractionError{ExtractionError::Kind::Failed, std::move(message), {}, {}});
}

std::string extraction_root(std::string_view base, std::string_view destination) {
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  std::size_t start = 0;
  if (!base.empty() && destination.starts_with(base) &&
      (destination.size() == base.size() || destination[base.size()] == '/' || destination[base.size()] == '\\')) {
    start = base.size();
  }
  const std::size_t marker = destination.find("Editor/Data/PlaybackEngines", start);
  if (marker == std::string_view::npos) return std::string(destination);
  return std::string(destination.substr(0, marker));
}

}  // namespace quarn_install_state::extraction
