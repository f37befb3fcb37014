#include <fcntl.h>
#include <unistd.h>


#include "foundation/ascii.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph {
namespace {

Args read_cmdline() {
  Args arguments;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return arguments;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    arguments.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

bool is_link_for_launch_args(const std::string& argument) {
  const std::string lower = foundation::ascii_lowercase(argument);
  return lower.starts_with("vornaquarn:") || lower.find("=vornaquarn:") != std::string::npos ||
         deeplink::classify_install_arg(argument).has_value();
}

}  // namespace

const Args& process_args() {
  static const Args arguments = read_cmdline();
  return arguments;
}

Args launch_args_from(const Args& arguments) {
  Args out;
  for (const std::string& argument : arguments) {
    out.push_back(argument);
    if (is_link_for_launch_args(argument)) break;
  }
  return out;
}

Args launch_args() { return launch_args_from(process_args()); }

}  // namespace quarn_zeph
