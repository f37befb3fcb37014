#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/single_instance.hpp"

namespace quarn_zeph::single_instance {

std::expected<std::string, FrameError> read_frame(int socket, std::chrono::microseconds limit, std::size_t max_size) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  std::string gathered;
  char chunk[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::unexpected(FrameError{FrameError::Kind::TimedOut, "frame deadline exceeded"});
    const long long micros = std::max<long long>(1, left.count());
    timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FrameError{FrameError::Kind::Os, std::strerror(errno)});
    }
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    if (const std::size_t newline = got.find('\n'); newline != std::string_view::npos) {
      gathered.append(got.substr(0, newline + 1));
      break;
    }
    gathered.append(got);
    if (gathered.size() > max_size) {
      return std::unexpected(FrameError{FrameError::Kind::InvalidData, "frame exceeds the maximum size"});
    }
  }
  return foundation::lossy_utf8_per_subpart(gathered);
}

ArgList parse_forwarded_args(std::string_view frame) {
  frame = foundation::trim_ascii_space(frame);
  const auto parsed = quarn_store::parse_json(frame);
  if (!parsed || !parsed->is_array()) return {};
  ArgList arguments;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    arguments.push_back(item.get<std::string>());
  }
  return arguments;
}

std::string encode_forwarded_args(const ArgList& arguments) {
  try {
    // Arguments that are not valid text travel with replacement characters
    // rather than failing the whole hand-over.
    quarn_store::Json list = quarn_store::Json::array();
    for (const std::string& argument : arguments) list.push_back(argument);
    return quarn_store::to_json_text(list);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace quarn_zeph::single_instance
