#include <climits>
#include <vector>

#include <unistd.h>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_path_identity/node_path.hpp"

namespace quarn_path_identity {
namespace {

std::string current_directory_text() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return foundation::lossy_utf8_per_byte(buffer.data());
}

std::size_t last_slash_of(const std::string& text) {
  const auto at = text.rfind('/');
  return at;
}

}  // namespace

std::string normalize_string(std::string_view path, bool allow_above_root) {
  std::string res;
  std::size_t last_segment_length = 0;
  long last_slash = -1;
  int dots = 0;
  char previous = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    char c;
    if (i < path.size()) {
      c = path[i];
    } else {
      if (previous == '/') break;
      c = '/';
    }
    previous = c;
    if (c == '/') {
      if (last_slash == static_cast<long>(i) - 1 || dots == 1) {
        // empty segment or "."
      } else if (dots == 2) {
        const bool ends_in_dotdot = res.size() >= 2 && res.compare(res.size() - 2, 2, "..") == 0;
        if (res.size() < 2 || last_segment_length != 2 || !ends_in_dotdot) {
          if (res.size() > 2) {
            const auto cut = last_slash_of(res);
            if (cut == std::string::npos) {
              res.clear();
              last_segment_length = 0;
            } else {
              res.resize(cut);
              const auto before = last_slash_of(res);
              last_segment_length = before == std::string::npos ? res.size() : res.size() - 1 - before;
            }
            last_slash = static_cast<long>(i);
            dots = 0;
            continue;
          }
          if (!res.empty()) {
            res.clear();
            last_segment_length = 0;
            last_slash = static_cast<long>(i);
            dots = 0;
            continue;
          }
        }
        if (allow_above_root) {
          res += res.empty() ? ".." : "/..";
          last_segment_length = 2;
        }
      } else {
        const auto start = static_cast<std::size_t>(last_slash + 1);
        const auto segment = path.substr(start, i - start);
        if (!res.empty()) res += '/';
        res += segment;
        last_segment_length = segment.size();
      }
      last_slash = static_cast<long>(i);
      dots = 0;
    } else if (c == '.' && dots != -1) {
      ++dots;
    } else {
      dots = -1;
    }
  }
  return res;
}

std::string resolve(std::span<const std::string_view> segments) {
  std::string resolved;
  bool absolute = false;
  for (auto it = segments.rbegin(); it != segments.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = std::string(*it) + "/" + resolved;
    absolute = (*it)[0] == '/';
  }
  if (!absolute) {
    const std::string cwd = current_directory_text();
    resolved = cwd + "/" + resolved;
    absolute = !cwd.empty() && cwd[0] == '/';
  }
  const std::string n = normalize_string(resolved, !absolute);
  if (absolute) return "/" + n;
  return n.empty() ? std::string(".") : n;
}

std::string resolve(std::string_view path) {
  const std::string_view one[] = {path};
  return resolve(one);
}

std::optional<std::string> parent_dir(std::string_view path) {
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t root = path[0] == '/' ? 1 : 0;
  std::string parent;
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos && slash >= root) {
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0 && root == 1) return std::string("/");
    parent = std::string(path.substr(0, end));
  } else {
    return root == 1 ? std::string("/") : std::string();
  }
  std::string collapsed;
  for (char c : parent) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  return collapsed;
}

std::string normalize_drive_letter(std::string_view path) {
  std::string out(path);
  if (out.size() >= 2 && out[1] == ':') out[0] = foundation::ascii_upper(out[0]);
  return out;
}

bool same_path_text(std::string_view a, std::string_view b) {
  return a == b || normalize_drive_letter(a) == normalize_drive_letter(b);
}

std::optional<std::string> strip_verbatim_prefix(std::string_view path) {
  if (path.size() >= 8 && path.substr(0, 8) == "\\\\?\\UNC\\") return "\\\\" + std::string(path.substr(8));
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") return std::string(path.substr(4));
  return std::nullopt;
}

}  // namespace quarn_path_identity
